#!/usr/bin/env bash
# Pages per second converting an archive on every core, against the pipeline a user would write
# from jbigkit's and netpbm's tools:
#   ABIC -> TIFF G4:  abic decode --manifest M --output-dir D --to tif
#                     vs  jbgtopbm P.jbg | pamtotiff -g4 > P.tif    under xargs -P
#   TIFF G4 -> ABIC:  abic encode --output-dir D P.tif...
#                     vs  tifftopnm P.tif | pbmtojbg -q > P.jbg     under xargs -P
# on the eight corpus pages, COPIES times each (1000 pages by default). Then a batch of LARGE
# pages against one of SMALL, for pages per second and peak memory. Prints markdown tables.
#
# Environment: BUILD_DIR (default build/release), RUNS (paired runs, default 3), COPIES (125),
# JOBS (default: nproc), SMALL (100), LARGE (10000), CORPUS_DIR (default ../shared/corpus).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build="${BUILD_DIR:-build/release}"
runs="${RUNS:-3}"
copies="${COPIES:-125}"
jobs="${JOBS:-$(nproc)}"
small="${SMALL:-100}"
large="${LARGE:-10000}"
corpus="${CORPUS_DIR:-$root/../shared/corpus}"

need=()
command -v pbmtojbg >/dev/null || need+=(jbigkit-bin)
command -v jbgtopbm >/dev/null || need+=(jbigkit-bin)
command -v pamtotiff >/dev/null || need+=(netpbm)
command -v tifftopnm >/dev/null || need+=(netpbm)
[ -x /usr/bin/time ] || need+=(time)
if [ ${#need[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then
    echo "archive: installing ${need[*]}" >&2
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
  else
    echo "archive: missing ${need[*]}; install them with: sudo apt-get install ${need[*]}" >&2
    exit 1
  fi
fi
shopt -s nullglob
faxes=("$corpus"/ccitt*.pbm)
if [ ${#faxes[@]} -eq 0 ]; then
  echo "archive: no corpus pages in $corpus" >&2
  exit 1
fi
[ -f scripts/setup.sh ] && bash scripts/setup.sh

cmake -S . -B "$build" -G Ninja -DABIC_WERROR=ON -DCMAKE_BUILD_TYPE=Release -DABIC_SANITIZE= >/dev/null
cmake --build "$build" --target abic_cli >/dev/null
abic="$root/$build/bin/abic"
[ -x "$abic" ] || abic="$build/bin/abic"

work="$root/$build/archive"
rm -rf "$work"
mkdir -p "$work/pages"
cd "$work"

# The eight pages once in each form, then COPIES hard links of each under its own name.
"$abic" encode -q -o pages "${faxes[@]}"
for f in "${faxes[@]}"; do pbmtojbg -q "$f" "pages/$(basename "$f" .pbm).jbg"; done
# Makes folder $1 of $2 pages linked from the eight, with a manifest for the ABIC files.
make_archive() {
  local dir=$1 count=$2 i=0 name
  mkdir -p "$dir"
  echo "file,width,height,kind" >"$dir/manifest.csv"
  while [ "$i" -lt "$count" ]; do
    for f in "${faxes[@]}"; do
      [ "$i" -lt "$count" ] || break
      name=$(printf 'p%05d' "$i")
      ln "pages/$(basename "$f" .pbm).abic" "$dir/$name.abic"
      ln "pages/$(basename "$f" .pbm).jbg" "$dir/$name.jbg"
      echo "$name.abic,1728,2376,bi-level" >>"$dir/manifest.csv"
      i=$((i + 1))
    done
  done
}
total=$((copies * ${#faxes[@]}))
make_archive arc "$total"
# The TIFF G4 archive both encoders start from.
"$abic" decode -q --manifest arc/manifest.csv -o tif --to tif

# Empties out/, then runs a command line; prints its wall seconds and peak resident kilobytes
# (of its largest process).
measure() {
  local start end
  rm -rf out
  sync
  start=$EPOCHREALTIME
  /usr/bin/time -f '%M' -o .time bash -c "$1" >/dev/null 2>.err || {
    echo "archive: failed: $1" >&2
    cat .err >&2
    exit 1
  }
  end=$EPOCHREALTIME
  echo "$(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.4f", b - a}') $(cat .time)"
}
median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

abic_dec="'$abic' decode -q --manifest arc/manifest.csv -o out --to tif -j $jobs"
peer_dec="mkdir out && printf '%s\n' arc/*.jbg | xargs -P $jobs -n 1 sh -c \
'jbgtopbm \"\$1\" | pamtotiff -g4 > out/\$(basename \"\$1\" .jbg).tif' sh"
abic_enc="'$abic' encode -q -o out -j $jobs tif/*.tif"
peer_enc="mkdir out && printf '%s\n' tif/*.tif | xargs -P $jobs -n 1 sh -c \
'tifftopnm \"\$1\" 2>/dev/null | pbmtojbg -q > out/\$(basename \"\$1\" .tif).jbg' sh"

# Every output is the page it should be: checked once for each road.
check_tif() {
  local f i=0
  for f in "${faxes[@]}"; do
    # The same raster bytes: the P4 data at the end of each (headers may space differently).
    cmp -s <(tifftopnm "out/$(printf 'p%05d' "$i").tif" 2>/dev/null | tail -c 513216) \
      <(tail -c 513216 "$f") ||
      { echo "archive: out/$(printf 'p%05d' "$i").tif is not $f" >&2; exit 1; }
    i=$((i + 1))
  done
}

declare -A secs mem
for road in abic_dec peer_dec abic_enc peer_enc; do secs[$road]=""; mem[$road]=""; done
for ((r = 1; r <= runs; r++)); do
  for road in abic_dec peer_dec abic_enc peer_enc; do
    read -r s m < <(measure "${!road}")
    secs[$road]+="$s "
    mem[$road]+="$m "
    if [ "$r" -eq 1 ]; then
      case $road in
        abic_dec | peer_dec) check_tif ;;
        abic_enc)
          cmp -s <("$abic" decode --width 1728 --height 2376 out/p00000.abic - | tail -c 513216) \
            <(tail -c 513216 "${faxes[0]}") ||
            { echo "archive: abic encode gave another page" >&2; exit 1; } ;;
        peer_enc) cmp -s <(jbgtopbm out/p00000.jbg | tail -c 513216) <(tail -c 513216 "${faxes[0]}") ||
            { echo "archive: pbmtojbg gave another page" >&2; exit 1; } ;;
      esac
    fi
  done
done

pps() { awk -v n="$total" -v s="$1" 'BEGIN {printf "%.0f", n / s}'; }
row() {
  local what=$1 a=$2 p=$3
  local sa sp ma mp
  sa=$(tr ' ' '\n' <<<"${secs[$a]}" | grep . | median)
  sp=$(tr ' ' '\n' <<<"${secs[$p]}" | grep . | median)
  ma=$(tr ' ' '\n' <<<"${mem[$a]}" | grep . | sort -n | tail -1)
  mp=$(tr ' ' '\n' <<<"${mem[$p]}" | grep . | sort -n | tail -1)
  printf '| %s | %s | %s | %s | %.1f× | %d | %d |\n' "$what" "$total" "$(pps "$sa")" "$(pps "$sp")" \
    "$(awk -v a="$sa" -v p="$sp" 'BEGIN {print p / a}')" $((ma / 1024)) $((mp / 1024))
}
echo
echo "$(nproc) cores, -j $jobs / xargs -P $jobs, median of $runs runs"
echo
echo "| conversion | pages | abic pages/s | peer pages/s | abic faster | abic peak MiB | peer peak MiB (largest process) |"
echo "|---|---|---|---|---|---|---|"
row "ABIC → TIFF G4 (manifest)" abic_dec peer_dec
row "TIFF G4 → ABIC" abic_enc peer_enc

# A large batch against a small one: the same pages per second, and memory that does not grow.
# Their runs alternate, so that both meet the same load.
rm -rf out tif arc
for count in "$small" "$large"; do make_archive "big$count" "$count"; done
declare -A bsecs bmem
for ((r = 1; r <= runs; r++)); do
  for count in "$small" "$large"; do
    read -r s m < <(measure "'$abic' decode -q --manifest big$count/manifest.csv -o out --to tif -j $jobs")
    bsecs[$count]+="$s "
    bmem[$count]+="$m "
  done
done
echo
echo "| batch of | pages/s (ABIC → TIFF G4) | peak MiB |"
echo "|---|---|---|"
for count in "$small" "$large"; do
  s=$(tr ' ' '\n' <<<"${bsecs[$count]}" | grep . | median)
  m=$(tr ' ' '\n' <<<"${bmem[$count]}" | grep . | sort -n | tail -1)
  printf '| %d | %s | %d |\n' "$count" "$(awk -v n="$count" -v s="$s" 'BEGIN {printf "%.0f", n / s}')" $((m / 1024))
done
rm -rf "big$small" "big$large" out
echo
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
