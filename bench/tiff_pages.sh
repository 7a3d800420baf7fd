#!/usr/bin/env bash
# Time to read a multi-page TIFF: a file of PAGES pages of 8 x 8 pixels (10000 by default), each
# page's directory before its data, verified (abic verify -q) and encoded into one ABIC file a
# page (abic encode -q FILE 'p-%d.abic'), against tiffcp copying the same file. The reading is in
# one pass: the time grows with the pages, not with their square. Prints a markdown table, the
# best of RUNS runs.
#
# Environment: BUILD_DIR (default build/release), RUNS (default 3), PAGES (default 10000).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build="${BUILD_DIR:-build/release}"
runs="${RUNS:-3}"
pages="${PAGES:-10000}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DABIC_SANITIZE= >/dev/null
cmake --build "$build" --target abic_cli >/dev/null
abic="$root/$build/bin/abic"
work="$root/$build/tiff_pages"
rm -rf "$work"
mkdir -p "$work"
cd "$work"

python3 - "$pages" <<'PY'
import struct, sys
n = int(sys.argv[1])
out = bytearray(b"II*\0" + struct.pack("<I", 8))
for i in range(n):
    entries = [(256, 4, 8), (257, 4, 8), (258, 3, 1), (259, 3, 1), (262, 3, 0), (273, 4, 0),
               (277, 3, 1), (278, 4, 8), (279, 4, 8)]
    at = len(out)
    data_at = at + 2 + len(entries) * 12 + 4
    page = struct.pack("<H", len(entries))
    for tag, kind, value in entries:
        value = data_at if tag == 273 else value
        page += struct.pack("<HHIHH", tag, kind, 1, value, 0) if kind == 3 else \
            struct.pack("<HHII", tag, kind, 1, value)
    page += struct.pack("<I", 0 if i == n - 1 else data_at + 8)
    page += bytes((i * 7 + k) & 0xFF for k in range(8))
    out += page
open("pages.tif", "wb").write(out)
PY

# The best wall time of `runs` runs of a command, in seconds.
best() {
  local best_time=""
  for _ in $(seq "$runs"); do
    local start end t
    start=$(date +%s.%N)
    "$@" >/dev/null
    end=$(date +%s.%N)
    t=$(echo "$end - $start" | bc)
    if [ -z "$best_time" ] || [ "$(echo "$t < $best_time" | bc)" = 1 ]; then best_time=$t; fi
  done
  printf '%.2f' "$best_time"
}

encode_all() {
  rm -rf out && mkdir out && "$abic" encode -q pages.tif 'out/p-%d.abic'
}
verify_all() { "$abic" verify -q pages.tif; }
copy_all() { tiffcp pages.tif copy.tif; }

[ "$("$abic" verify pages.tif | wc -l)" = "$pages" ] || { echo "verify did not check every page" >&2; exit 1; }
echo "| $pages pages of 8 x 8 ($(stat -c %s pages.tif) bytes) | seconds |"
echo "|---|---|"
echo "| abic verify -q | $(best verify_all) |"
echo "| abic encode -q, a file a page | $(best encode_all) |"
command -v tiffcp >/dev/null && echo "| tiffcp (for scale) | $(best copy_all) |"
[ "$(ls out | wc -l)" = "$pages" ] || { echo "encode did not write every page" >&2; exit 1; }
