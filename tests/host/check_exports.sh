#!/usr/bin/env bash
# Compares the names that libabic.so exports with the committed list, so that nothing leaves the
# library by accident and nothing listed goes missing. Names that begin with "__" belong to the
# compiler and the sanitizers (AddressSanitizer adds __odr_asan.*), never to the library; nor do
# the standard library's own unique objects (type "u", such as std::ranges' customisation point
# objects, which an unoptimised build emits for the one copy the process must share).
#   check_exports.sh NM LIBRARY LIST
set -euo pipefail
nm="$1"
lib="$2"
list="$3"
actual=$("$nm" -D --defined-only "$lib" | awk '!($2 == "u" && $3 ~ /^_ZNSt/) {print $3}' |
  { grep -v '^__' || true; } | LC_ALL=C sort)
if ! diff -u "$list" <(printf '%s\n' "$actual"); then
  echo "check_exports: $lib does not export exactly the names in $list" \
    "(-: listed but not exported, +: exported but not listed)" >&2
  exit 1
fi
