#!/usr/bin/env bash
# Pages per second making documents on every core: the nine corpus pages (eight fax pages and the
# grey photograph) cycled into DOCS documents of PAGES pages each (100 x 10 by default), from ABIC
# through one manifest with document and page columns, against what a user would write today:
#   PDF:   abic decode --manifest M --output-dir D --to pdf (JBIG2 pages, the default)
#          vs  abic decode --manifest M --output-dir T --to tif, then img2pdf per document
#              under xargs -P
#   and the same with --pdf-images g4 (G4 pages), whose wall time the JBIG2 road's is set against
#   TIFF:  abic decode --manifest M --output-dir D --to tif (one multi-page TIFF a document)
#          vs  the same single-page TIFFs, then tiffcp per document under xargs -P
# and the documents' total size against the peers'. Every road's first document is checked
# first: its page count and the pixels of its bi-level pages against the corpus pages. Prints a
# markdown table.
#
# Environment: BUILD_DIR (default build/release), RUNS (default 3), DOCS (100), PAGES (10), JOBS
# (default: nproc), CORPUS_DIR (default ../shared/corpus).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build="${BUILD_DIR:-build/release}"
runs="${RUNS:-3}"
docs="${DOCS:-100}"
pages="${PAGES:-10}"
jobs="${JOBS:-$(nproc)}"
corpus="${CORPUS_DIR:-$root/../shared/corpus}"

need=()
command -v img2pdf >/dev/null || need+=(img2pdf)
command -v tiffcp >/dev/null || need+=(libtiff-tools)
command -v pdfimages >/dev/null || need+=(poppler-utils)
command -v qpdf >/dev/null || need+=(qpdf)
if [ ${#need[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then
    echo "documents: installing ${need[*]}" >&2
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
  else
    echo "documents: missing ${need[*]}; install them with: sudo apt-get install ${need[*]}" >&2
    exit 1
  fi
fi
shopt -s nullglob
sources=("$corpus"/ccitt*.pbm "$corpus"/sandra.pgm)
if [ ${#sources[@]} -lt 2 ]; then
  echo "documents: no corpus pages in $corpus" >&2
  exit 1
fi
[ -f scripts/setup.sh ] && bash scripts/setup.sh bench

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DABIC_SANITIZE= >/dev/null
cmake --build "$build" --target abic_cli >/dev/null
abic="$root/$build/bin/abic"

work="$root/$build/documents"
rm -rf "$work"
mkdir -p "$work/pages" "$work/arc"
cd "$work"

# The corpus pages once as ABIC (the grey one brought to 16 levels by the encoder), then one hard
# link a page of every document, with two manifests: one with the documents, one without.
"$abic" encode -q -o pages "${sources[@]}"
header="file,width,height,kind"
echo "$header,document,page" >arc/documents.csv
echo "$header" >arc/pages.csv
: >arc/groups
n=0
for ((d = 1; d <= docs; d++)); do
  doc=$(printf 'doc%03d' "$d")
  group=""
  for ((p = 1; p <= pages; p++)); do
    src=${sources[$((n % ${#sources[@]}))]}
    stem=$(basename "${src%.*}")
    name=$(printf '%s-p%02d' "$doc" "$p")
    ln "pages/$stem.abic" "arc/$name.abic"
    if [[ $src == *.pgm ]]; then
      size="150,179,grey"
    else
      size="1728,2376,bi-level"
    fi
    echo "$name.abic,$size,$doc,$p" >>arc/documents.csv
    echo "$name.abic,$size" >>arc/pages.csv
    group+=" $name.tif"
    n=$((n + 1))
  done
  echo "$doc$group" >>arc/groups
done
total=$((docs * pages))

# Empties out/ and runs a command line; prints its wall seconds.
measure() {
  local start end
  rm -rf out
  sync
  start=$EPOCHREALTIME
  bash -c "$1" >/dev/null 2>.err || {
    echo "documents: failed: $1" >&2
    cat .err >&2
    exit 1
  }
  end=$EPOCHREALTIME
  awk -v a="$start" -v b="$end" 'BEGIN {printf "%.4f\n", b - a}'
}
median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

abic_pdf="'$abic' decode -q --manifest arc/documents.csv -o out --to pdf -j $jobs"
peer_pdf="'$abic' decode -q --manifest arc/pages.csv -o out/t --to tif -j $jobs && \
xargs -P $jobs -L 1 sh -c 'd=\$0; cd out/t && img2pdf \"\$@\" -o ../\$d.pdf' <arc/groups"
abicg4_pdf="'$abic' decode -q --manifest arc/documents.csv -o out --to pdf --pdf-images g4 -j $jobs"
abic_tif="'$abic' decode -q --manifest arc/documents.csv -o out --to tif -j $jobs"
peer_tif="'$abic' decode -q --manifest arc/pages.csv -o out/t --to tif -j $jobs && \
xargs -P $jobs -L 1 sh -c 'd=\$0; cd out/t && tiffcp \"\$@\" ../\$d.tif' <arc/groups"

# The first document holds PAGES pages, and (for abic's, and every TIFF) its bi-level pages are
# the corpus pages' pixels. img2pdf stores a page image once however many pages show it, so its
# images are not one a page.
check() {
  local road=$1 kind=${1#*_} f="out/doc001.${1#*_}" i=0 img src
  [ -f "$f" ] || { echo "documents: $f was not written" >&2; exit 1; }
  rm -rf chk && mkdir chk
  if [ "$kind" = pdf ]; then
    qpdf --check "$f" >/dev/null || { echo "documents: qpdf finds errors in $f" >&2; exit 1; }
    local n
    n=$(pdfinfo "$f" | awk '/^Pages:/ {print $2}')
    [ "$n" -eq "$pages" ] || { echo "documents: $f has $n pages" >&2; exit 1; }
    [ "$road" = peer_pdf ] && return 0
    pdfimages "$f" chk/i
  else
    tiffsplit "$f" chk/s
    for img in chk/s*.tif; do tifftopnm "$img" >"chk/i-${img#chk/s}.pnm" 2>/dev/null; done
  fi
  local got=(chk/i-*)
  [ ${#got[@]} -eq "$pages" ] || { echo "documents: $f has ${#got[@]} page images" >&2; exit 1; }
  for img in "${got[@]}"; do
    src=${sources[$((i % ${#sources[@]}))]}
    if [[ $src == *.pbm ]]; then
      cmp -s <(tail -c 513216 "$img") <(tail -c 513216 "$src") ||
        { echo "documents: page $((i + 1)) of $f is not $src" >&2; exit 1; }
    fi
    i=$((i + 1))
  done
}

declare -A secs bytes
roads=(abic_pdf abicg4_pdf peer_pdf abic_tif peer_tif)
for road in "${roads[@]}"; do secs[$road]=""; done
for ((r = 1; r <= runs; r++)); do
  for road in "${roads[@]}"; do
    secs[$road]+="$(measure "${!road}") "
    if [ "$r" -eq 1 ]; then
      check "$road"
      bytes[$road]=$(cat out/*."${road#*_}" | wc -c)
    fi
  done
done
rm -rf out chk

pps() { awk -v n="$total" -v s="$1" 'BEGIN {printf "%.0f", n / s}'; }
row() {
  local what=$1 a=$2 p=$3 sa sp
  sa=$(tr ' ' '\n' <<<"${secs[$a]}" | grep . | median)
  sp=$(tr ' ' '\n' <<<"${secs[$p]}" | grep . | median)
  printf '| %s | %s | %s | %.1f× | %s | %s | %.3f |\n' "$what" "$(pps "$sa")" "$(pps "$sp")" \
    "$(awk -v a="$sa" -v p="$sp" 'BEGIN {print p / a}')" "${bytes[$a]}" "${bytes[$p]}" \
    "$(awk -v a="${bytes[$a]}" -v p="${bytes[$p]}" 'BEGIN {print a / p}')"
}
echo
echo "$total pages in $docs documents of $pages, $(nproc) cores, -j $jobs / xargs -P $jobs, median of $runs runs"
echo
echo "| documents | abic pages/s | peer pages/s | abic faster | abic bytes | peer bytes | size ratio |"
echo "|---|---|---|---|---|---|---|"
row "ABIC → PDF, JBIG2 pages (peer: TIFF, then img2pdf)" abic_pdf peer_pdf
row "ABIC → PDF, G4 pages (peer: TIFF, then img2pdf)" abicg4_pdf peer_pdf
row "ABIC → multi-page TIFF (peer: TIFF, then tiffcp)" abic_tif peer_tif
echo
js=$(tr ' ' '\n' <<<"${secs[abic_pdf]}" | grep . | median)
gs=$(tr ' ' '\n' <<<"${secs[abicg4_pdf]}" | grep . | median)
echo "JBIG2 pages against G4 pages, same build: wall $(awk -v a="$js" -v b="$gs" 'BEGIN {printf "%.2f", a / b}')×," \
  "bytes $(awk -v a="${bytes[abic_pdf]}" -v b="${bytes[abicg4_pdf]}" 'BEGIN {printf "%.3f", a / b}')×"
echo
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
