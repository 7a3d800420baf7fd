#!/usr/bin/env bash
# Generates the seed corpora of the fuzz targets into OUT_DIR/<target>/ with the seed maker of a
# fuzz build, adding a crop of a real page when the test corpus is beside the project.
#   fuzz/make_seeds.sh BUILD_DIR OUT_DIR
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: fuzz/make_seeds.sh BUILD_DIR OUT_DIR" >&2
  exit 2
fi
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$1"
out="$2"
cmake --build "$build" --target fuzz_seed_maker >/dev/null
rm -rf "$out"
corpus="$root/../shared/corpus"
if [ -d "$corpus" ]; then
  "$build/fuzz/fuzz_seed_maker" "$out" "$corpus"
else
  "$build/fuzz/fuzz_seed_maker" "$out"
fi
# The TIFF memory target starts from the TIFF reader's seeds.
cp -r "$out/tiff_read" "$out/tiff_memory"
# The manifest reader's seeds: manifests as batches write them and as spreadsheets do.
mkdir -p "$out/manifest"
printf 'file,width,height,kind\na.abic,1728,2376,bi-level\nb.abic,512,256,grey\n' \
  >"$out/manifest/plain.csv"
printf '\xef\xbb\xbffile,width,height,kind,document,page\r\n"q, ""x"".abic",8,8,gray,d,1\r\n' \
  >"$out/manifest/quoted.csv"
printf 'file,width,height,kind\n"multi\nline.abic",3,4,bi-level\n\n , ,\nc.abic,0,-1,colour\n' \
  >"$out/manifest/odd.csv"
# The document writers' target: a flags byte (pages, Group 4 or JBIG2, PDF/A, a date), each page's
# shape byte, width and height, each page's coding, then pixels. A few documents to start from.
mkdir -p "$out/document_write"
printf '\000\010\077\020\000\001Seed page: dark and light bytes \377\000\252\125' \
  >"$out/document_write/one-page"
printf '\033\011\100\040\000\145\050\000\023\044\000\207\300\000\001\000\001Mixed pages \377\377\000' \
  >"$out/document_write/four-pages"
printf '\004\222\310\377\001\000' >"$out/document_write/group4-long"
# The JBIG2 differential target: a width, a row count, then row bytes (repeated to fill the page).
mkdir -p "$out/jbig2"
printf '\006\277\037\000\000\000\000\000\000\377\377\360\000\017\000' >"$out/jbig2/fax-width"
printf '\000\100\077\125\252\000\377' >"$out/jbig2/stripes"
printf '\000\002\010\200' >"$out/jbig2/narrow"
