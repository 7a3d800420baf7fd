#!/usr/bin/env bash
# The start-up of the tool as a distribution links it (shared libraries: -DABIC_STATIC_TOOL=OFF)
# against jbigkit's jbgtopbm, on the 320 x 120 snippet of the first corpus fax page, where the
# start is nearly all of the time: each decodes the snippet to PBM, in paired runs, and the
# table gives each side's median CPU time (user + system, from wait4 in bench/runstat), the
# median of the paired ratios, and the peak memory. With the static build there too
# (STATIC_DIR), its figures are given beside.
#
# Environment: BUILD_DIR (default build/shared), STATIC_DIR (default build/static, which
# bench/compare.sh builds; used when its tool is built), RUNS (paired runs, default 200),
# CORPUS_DIR (default ../shared/corpus).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-build/shared}"
static_dir="${STATIC_DIR:-build/static}"
runs="${RUNS:-200}"
corpus="${CORPUS_DIR:-$(pwd)/../shared/corpus}"
for tool in jbgtopbm pbmtojbg pamcut; do
  command -v "$tool" >/dev/null || {
    echo "startup: $tool is missing; install jbigkit-bin and netpbm" >&2
    exit 1
  }
done
if [ ! -f "$corpus/ccitt1.pbm" ]; then
  echo "startup: $corpus/ccitt1.pbm is absent; the snippet is cut from it" >&2
  exit 77
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DABIC_STATIC_TOOL=OFF -DABIC_SANITIZE= \
  >/dev/null
cmake --build "$build" --target abic_cli >/dev/null
work="$build/startup"
mkdir -p "$work"
runstat="$work/runstat"
cc -O2 -static -o "$runstat" bench/runstat.c
pamcut -left 200 -top 500 -width 320 -height 120 "$corpus/ccitt1.pbm" >"$work/snippet.pbm"
"$build/bin/abic" encode -q "$work/snippet.pbm" "$work/snippet.abic"
pbmtojbg -q "$work/snippet.pbm" "$work/snippet.jbg"

sides=("shared=$build/bin/abic decode --width 320 --height 120 $work/snippet.abic $work/out.pbm"
       "jbgtopbm=jbgtopbm $work/snippet.jbg $work/out-jbg.pbm")
if [ -x "$static_dir/bin/abic" ]; then
  sides+=("static=$static_dir/bin/abic decode --width 320 --height 120 $work/snippet.abic $work/out-static.pbm")
fi
# Paired runs, in turn, so that a slower moment of the machine falls on every side alike.
for ((i = 0; i < runs; i++)); do
  for side in "${sides[@]}"; do
    name=${side%%=*}
    # shellcheck disable=SC2086
    "$runstat" "$work/$name.stat" ${side#*=}
    cat "$work/$name.stat" >>"$work/$name.runs"
  done
done
cmp -s "$work/out.pbm" "$work/snippet.pbm" || { echo "startup: the decode is not the snippet" >&2; exit 1; }
python3 - "$work" "${sides[@]}" <<'PY'
import statistics, sys
work, sides = sys.argv[1], [s.split("=", 1)[0] for s in sys.argv[2:]]
runs = {}
for name in sides:
    with open(f"{work}/{name}.runs") as f:
        runs[name] = [tuple(int(v) for v in line.split()) for line in f if line.strip()]
peer = runs["jbgtopbm"]
print(f"snippet 320 x 120, decode to PBM, {len(peer)} paired runs")
print(f"{'side':10} {'median CPU':>11} {'ratio to jbgtopbm':>18} {'peak RSS':>9}")
for name in sides:
    cpu = statistics.median(c for c, _ in runs[name]) / 1000
    ratio = statistics.median(a[0] / max(b[0], 1) for a, b in zip(runs[name], peer))
    rss = max(r for _, r in runs[name]) / 1024
    print(f"{name:10} {cpu:9.2f} ms {ratio:17.2f}x {rss:6.1f} MiB")
PY
rm -f "$work"/*.runs
