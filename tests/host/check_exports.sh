#!/usr/bin/env bash
# Compares the names that libabic.so exports with those of the library's symbols file (the Debian
# packages' record of the C API, debian/libabic1.symbols: one line " NAME@Base VERSION" a name,
# VERSION the release that brought it), so that nothing leaves the library by accident and nothing
# listed goes missing. Names that begin with "__" belong to the compiler and the sanitizers
# (AddressSanitizer adds __odr_asan.*), never to the library; nor do the standard library's own
# unique objects (type "u", such as std::ranges' customisation point objects, which an unoptimised
# build emits for the one copy the process must share).
#   check_exports.sh NM LIBRARY SYMBOLS_FILE
set -euo pipefail
nm="$1"
lib="$2"
symbols="$3"
listed=$(sed -n 's/^ \([^@ ]*\)@Base .*/\1/p' "$symbols" | LC_ALL=C sort)
actual=$("$nm" -D --defined-only "$lib" | awk '!($2 == "u" && $3 ~ /^_ZNSt/) {print $3}' |
  { grep -v '^__' || true; } | LC_ALL=C sort)
if [ -z "$listed" ]; then
  echo "check_exports: $symbols lists no symbols" >&2
  exit 1
fi
if ! diff -u --label "$symbols" --label "$lib" <(printf '%s\n' "$listed") <(printf '%s\n' "$actual"); then
  echo "check_exports: $lib does not export exactly the names in $symbols" \
    "(-: listed but not exported, +: exported but not listed; a new name gets a line" \
    "\" NAME@Base VERSION\" with the release that brings it)" >&2
  exit 1
fi
