#!/usr/bin/env bash
# Manifests at scale: rows per second of `abic verify --manifest` and of a manifest decode, and of
# a resumed decode (--skip-existing) in which every output already exists, on ROWS rows; then the
# peak memory (maximum resident set, by /usr/bin/time -v) of verify, decode and a resumed decode at
# each of SIZES rows. The rows point at FILES real ABIC files (small pages, so that the run
# measures the manifest's handling rather than the decoder); each row of a decode names a file of
# its own (a hard link), as its output must be its own. Prints markdown tables.
#
# Environment: BUILD_DIR (default build/release), ROWS (100000), SIZES ("10000 100000 1000000"),
# FILES (300), JOBS (default: nproc), WORK (default BUILD_DIR/manifest-scale; needs about
# 40 bytes of disk a row for the links and their outputs, plus 4 KiB a decoded row).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build="${BUILD_DIR:-build/release}"
rows="${ROWS:-100000}"
sizes="${SIZES:-10000 100000 1000000}"
files="${FILES:-300}"
jobs="${JOBS:-$(nproc)}"
work="${WORK:-$root/$build/manifest-scale}"

if [ ! -x /usr/bin/time ]; then
  if [ "$(id -u)" -eq 0 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends time >/dev/null
  else
    echo "manifest_scale: /usr/bin/time is missing; install it with: sudo apt-get install time" >&2
    exit 1
  fi
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DABIC_SANITIZE= >/dev/null
cmake --build "$build" --target abic_cli >/dev/null
abic="$root/$build/bin/abic"

rm -rf "$work"
mkdir -p "$work/src"
cd "$work"
# FILES small pages of strokes, each different, encoded once.
python3 - "$files" <<'EOF'
import sys
n = int(sys.argv[1])
w, h = 256, 96
for k in range(n):
    rows = bytearray()
    for y in range(h):
        row = bytearray(w // 8)
        for x in range(w):
            v = ((x // 3) * 2654435761 ^ (y // 4 + k) * 40503) & 0xFFFFFFFF
            if y % 16 < 9 and (v >> 27) < 6:
                row[x >> 3] |= 0x80 >> (x & 7)
        rows += row
    with open(f"src/s{k}.pbm", "wb") as f:
        f.write(b"P4\n%d %d\n" % (w, h) + bytes(rows))
EOF
"$abic" encode -q -j "$jobs" -o pages src/*.pbm

# Makes folder $1 of $2 rows: a link per row to one of the pages, and its manifest.
make_rows() {
  local dir=$1 count=$2
  mkdir -p "$dir"
  python3 - "$dir" "$count" "$files" <<'EOF'
import os, sys
folder, count, files = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
with open(os.path.join(folder, "manifest.csv"), "w") as m:
    m.write("file,width,height,kind\n")
    for i in range(count):
        name = "r%07d.abic" % i
        os.link(os.path.join("pages", "s%d.abic" % (i % files)), os.path.join(folder, name))
        m.write("%s,256,96,bi-level\n" % name)
EOF
}

# Runs a command under /usr/bin/time; prints "seconds peak_kib".
measure() {
  /usr/bin/time -f "%e %M" -o "$work/.time" "$@" >/dev/null 2>"$work/.err" || {
    # verify exits 1 only on a bad row; there are none here.
    cat "$work/.err" >&2
    exit 1
  }
  cat "$work/.time"
}

rate() { python3 -c "import sys; r, s = int(sys.argv[1]), float(sys.argv[2]); print(f'{r / max(s, 1e-3):,.0f}')" "$@"; }

make_rows "rows$rows" "$rows"
read -r v_s _ < <(measure "$abic" verify -q -j "$jobs" --manifest "rows$rows/manifest.csv")
read -r d_s _ < <(measure "$abic" decode -q -j "$jobs" --manifest "rows$rows/manifest.csv" -o "out$rows")
read -r r_s _ < <(measure "$abic" decode -q -j "$jobs" --skip-existing \
  --manifest "rows$rows/manifest.csv" -o "out$rows")
echo "Rows per second on $rows rows ($files real files of 256 x 96, -j $jobs):"
echo
echo "| run | seconds | rows/s |"
echo "|---|---:|---:|"
echo "| verify --manifest | $v_s | $(rate "$rows" "$v_s") |"
echo "| decode --manifest | $d_s | $(rate "$rows" "$d_s") |"
echo "| decode --manifest --skip-existing (all skipped) | $r_s | $(rate "$rows" "$r_s") |"
rm -rf "out$rows"
echo
echo "Peak memory (maximum resident set):"
echo
echo "| rows | verify --manifest | decode --manifest | resumed, all skipped | bytes a row (resumed, over 10k) |"
echo "|---:|---:|---:|---:|---:|"
base=""
for n in $sizes; do
  [ -d "rows$n" ] || make_rows "rows$n" "$n"
  read -r _ v_k < <(measure "$abic" verify -q -j "$jobs" --manifest "rows$n/manifest.csv")
  read -r _ d_k < <(measure "$abic" decode -q -j "$jobs" --manifest "rows$n/manifest.csv" -o "out$n")
  read -r _ r_k < <(measure "$abic" decode -q -j "$jobs" --skip-existing \
    --manifest "rows$n/manifest.csv" -o "out$n")
  per="-"
  if [ -z "$base" ]; then
    base="$n $r_k"
  else
    read -r bn bk <<<"$base"
    per=$(python3 -c "import sys; print(f'{(int(sys.argv[1]) - int(sys.argv[2])) * 1024 / (int(sys.argv[3]) - int(sys.argv[4])):.1f}')" "$r_k" "$bk" "$n" "$bn")
  fi
  echo "| $n | $v_k KiB | $d_k KiB | $r_k KiB | $per |"
  rm -rf "out$n" "rows$n"
done
