#!/usr/bin/env bash
# Pages per second making documents on every core: the nine corpus pages (eight fax pages and the
# grey photograph) cycled into DOCS documents of PAGES pages each (100 x 10 by default), from ABIC
# through one manifest with document and page columns, against the pipelines a user would run
# today, each named:
#   PDF:   abic decode --manifest M -o D --to pdf (JBIG2 pages, the default)
#          and the same with --pdf-images g4 (G4 pages), whose wall time the JBIG2 road's is set
#              against
#          vs  abic's single-page TIFFs, then one img2pdf process a document (xargs -P)
#          vs  abic's single-page TIFFs, then one img2pdf.convert loop a worker (a process pool)
#          vs  abic's multi-page TIFF, then one tiff2pdf process a document (xargs -P)
#   TIFF:  abic decode --manifest M -o D --to tif (one multi-page TIFF a document)
#          vs  abic's single-page TIFFs, then one tiffcp process a document (xargs -P)
#   encode from G4 TIFF: abic encode -q --output-dir D (the multi-page TIFFs abic wrote)
# With BASELINE (an abic binary of another build) its PDF, TIFF and encode roads run beside
# these, round by round, and their pages/s and bytes are compared: the same documents' TIFF and
# ABIC bytes must be identical, and the G4 road's PDF images the baseline's PDF images, stream for
# stream (the PDF files themselves differ: the writer now streams its objects). Every road's first document is checked first: its page count and the pixels of
# its bi-level pages against the corpus pages.
#
# Then the CPU of one process (user + system, the command and its children) writing the
# bi-level pages as multi-page TIFF G4: abic from ABIC (-j 1) against tiffcp -c g4 -r -1 from the
# same pages' uncompressed rows (one multi-page TIFF a document, made beforehand), and the
# baseline's abic; and of one process encoding the multi-page G4 TIFFs to ABIC, abic's and the
# baseline's. Prints markdown tables.
#
# Environment: BUILD_DIR (default build/release), RUNS (default 3), DOCS (100), PAGES (10), JOBS
# (default: nproc), CORPUS_DIR (default ../shared/corpus), BASELINE (an abic binary; none).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build="${BUILD_DIR:-build/release}"
runs="${RUNS:-3}"
docs="${DOCS:-100}"
pages="${PAGES:-10}"
jobs="${JOBS:-$(nproc)}"
corpus="${CORPUS_DIR:-$root/../shared/corpus}"
baseline="${BASELINE:-}"
[ -z "$baseline" ] || baseline=$(realpath "$baseline")

need=()
command -v img2pdf >/dev/null || need+=(img2pdf)
command -v tiffcp >/dev/null || need+=(libtiff-tools)
command -v tiff2pdf >/dev/null || need+=(libtiff-tools)
[ -x /usr/bin/time ] || need+=(time)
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

# The bi-level pages alone, for the CPU comparison with tiffcp: the same documents without the
# grey page.
grep -v ',grey,' arc/documents.csv >arc/bilevel.csv
bilevel_pages=$(($(wc -l <arc/bilevel.csv) - 1))

# One img2pdf.convert loop a worker: the documents shared among JOBS processes, each converting
# its documents one after another in one interpreter.
cat >img2pdf_loop.py <<'PY'
import multiprocessing, sys
import img2pdf

def convert(line):
    doc, *pages = line.split()
    with open(f"../{doc}.pdf", "wb") as f:
        f.write(img2pdf.convert(pages))

if __name__ == "__main__":
    with open(sys.argv[2]) as f:
        lines = [l for l in f if l.strip()]
    with multiprocessing.Pool(int(sys.argv[1])) as pool:
        pool.map(convert, lines, chunksize=max(1, len(lines) // (4 * int(sys.argv[1]))))
PY

# Empties out/ and runs a command line; prints its wall seconds and the CPU seconds (user +
# system) of it and its children.
measure() {
  local start end
  rm -rf out
  sync
  start=$EPOCHREALTIME
  /usr/bin/time -f '%U %S' -o .cpu bash -c "$1" >/dev/null 2>.err || {
    echo "documents: failed: $1" >&2
    cat .err >&2
    exit 1
  }
  end=$EPOCHREALTIME
  awk -v a="$start" -v b="$end" '{printf "%.4f:%.4f\n", b - a, $1 + $2}' .cpu
}
# Empties out/ and runs a command line; prints the CPU seconds (user + system) of it and its
# children.
measure_cpu() {
  rm -rf out
  mkdir -p out
  /usr/bin/time -f '%U %S' -o .cpu bash -c "$1" >/dev/null 2>.err || {
    echo "documents: failed: $1" >&2
    cat .err >&2
    exit 1
  }
  awk '{printf "%.4f\n", $1 + $2}' .cpu
}
median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

# The multi-page G4 TIFFs the encode road reads, and single-page TIFFs of the pages for the
# uncompressed documents below, made once.
"$abic" decode -q --manifest arc/pages.csv -o tifs --to tif -j "$jobs"
"$abic" decode -q --manifest arc/documents.csv -o g4docs --to tif -j "$jobs"
# The same bi-level documents with their rows uncompressed, for tiffcp -c g4.
mkdir -p raw
while read -r doc group; do
  list=()
  for f in $group; do
    [ "$(tiffinfo "tifs/$f" 2>/dev/null | grep -c 'Bits/Sample: 1')" -gt 0 ] && list+=("tifs/$f")
  done
  tiffcp -c none "${list[@]}" "raw/$doc.tif"
done <arc/groups

roads_for() {
  local a=$1 tag=$2
  printf -v "${tag}_pdf" '%s' "'$a' decode -q --manifest arc/documents.csv -o out --to pdf -j $jobs"
  printf -v "${tag}_g4pdf" '%s' "'$a' decode -q --manifest arc/documents.csv -o out --to pdf --pdf-images g4 -j $jobs"
  printf -v "${tag}_tif" '%s' "'$a' decode -q --manifest arc/documents.csv -o out --to tif -j $jobs"
  printf -v "${tag}_enc" '%s' "'$a' encode -q --output-dir out -j $jobs g4docs/*.tif"
}
roads_for "$abic" abic
roads=(abic_pdf abic_g4pdf abic_tif abic_enc)
if [ -n "$baseline" ]; then
  roads_for "$baseline" base
  # Each of abic's roads beside the baseline's, so that the machine's load hits both alike. The
  # baseline writes G4 pages and takes no --pdf-images.
  roads=(abic_pdf abic_g4pdf base_pdf abic_tif base_tif abic_enc base_enc)
fi
single="'$abic' decode -q --manifest arc/pages.csv -o out/t --to tif -j $jobs"
img2pdf_pdf="$single && \
xargs -P $jobs -L 1 sh -c 'd=\$0; cd out/t && img2pdf \"\$@\" -o ../\$d.pdf' <arc/groups"
loop_pdf="$single && cd out/t && /usr/bin/python3 ../../img2pdf_loop.py $jobs ../../arc/groups"
tiff2pdf_pdf="'$abic' decode -q --manifest arc/documents.csv -o out/m --to tif -j $jobs && \
ls out/m | sed 's/\.tif\$//' | xargs -P $jobs -I{} tiff2pdf -o out/{}.pdf out/m/{}.tif"
tiffcp_tif="$single && \
xargs -P $jobs -L 1 sh -c 'd=\$0; cd out/t && tiffcp \"\$@\" ../\$d.tif' <arc/groups"
roads+=(img2pdf_pdf loop_pdf tiff2pdf_pdf tiffcp_tif)

# The first document holds PAGES pages, and (for abic's, and every TIFF) its bi-level pages are
# the corpus pages' pixels. img2pdf stores a page image once however many pages show it, so its
# images are not one a page. The encode road's files are the ABIC pages themselves.
check() {
  local road=$1 kind=${1#*_} f i=0 img src
  [ "$kind" = g4pdf ] && kind=pdf
  if [ "$kind" = enc ]; then
    local made
    made=$(find out -name '*.abic' | wc -l)
    [ "$made" -eq "$total" ] || { echo "documents: $road wrote $made ABIC files" >&2; exit 1; }
    for ((p = 1; p <= pages; p++)); do
      src=${sources[$(((p - 1) % ${#sources[@]}))]}
      [[ $src == *.pbm ]] || continue
      cmp -s "out/doc001-$p.abic" "pages/$(basename "${src%.*}").abic" ||
        { echo "documents: $road: page $p of doc001 is not the ABIC page it was made from" >&2; exit 1; }
    done
    return 0
  fi
  f="out/doc001.$kind"
  [ -f "$f" ] || { echo "documents: $f was not written" >&2; exit 1; }
  rm -rf chk && mkdir chk
  if [ "$kind" = pdf ]; then
    qpdf --check "$f" >/dev/null || { echo "documents: qpdf finds errors in $f" >&2; exit 1; }
    local n
    n=$(pdfinfo "$f" | awk '/^Pages:/ {print $2}')
    [ "$n" -eq "$pages" ] || { echo "documents: $f has $n pages" >&2; exit 1; }
    [ "$road" = abic_pdf ] || [ "$road" = abic_g4pdf ] || [ "$road" = base_pdf ] || return 0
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

declare -A secs cpus bytes
mkdir -p first
for road in "${roads[@]}"; do secs[$road]="" cpus[$road]=""; done
for ((r = 1; r <= runs; r++)); do
  # Every other round runs the roads in the reverse order, so that none always follows another.
  order=("${roads[@]}")
  if [ $((r % 2)) -eq 0 ]; then
    order=()
    for ((k = ${#roads[@]} - 1; k >= 0; k--)); do order+=("${roads[$k]}"); done
  fi
  for road in "${order[@]}"; do
    m=$(measure "${!road}")
    secs[$road]+="${m%:*} "
    cpus[$road]+="${m#*:} "
    if [ "$r" -eq 1 ]; then
      check "$road"
      if [ "${road#*_}" = enc ]; then
        bytes[$road]=$(cat out/*.abic | wc -c)
        cat out/*.abic >"first/$road"
      else
        ext=${road#*_}
        [ "$ext" = g4pdf ] && ext=pdf
        bytes[$road]=$(cat out/*."$ext" | wc -c)
        cat out/*."$ext" >"first/$road"
        # The G4 images of every PDF, stream by stream, for the comparison with the baseline.
        if [ "$road" = abic_g4pdf ] || [ "$road" = base_pdf ]; then
          rm -rf "first/$road.images" && mkdir "first/$road.images"
          for f in out/*.pdf; do
            pdfimages -ccitt "$f" "first/$road.images/$(basename "$f" .pdf)"
          done
        fi
      fi
    fi
  done
done
if [ -n "$baseline" ]; then
  for kind in tif enc; do
    cmp -s "first/abic_$kind" "first/base_$kind" ||
      { echo "documents: abic's and the baseline's $kind outputs differ" >&2; exit 1; }
  done
  diff -r -q first/abic_g4pdf.images first/base_pdf.images >/dev/null ||
    { echo "documents: abic's G4 PDF images and the baseline's PDF images differ" >&2; exit 1; }
fi
rm -rf out chk

# CPU of one process at a time: the bi-level documents as multi-page TIFF G4.
cpu_abic="'$abic' decode -q --manifest arc/bilevel.csv -o out --to tif -j 1"
cpu_base="'$baseline' decode -q --manifest arc/bilevel.csv -o out --to tif -j 1"
cpu_tiffcp="for f in raw/*.tif; do tiffcp -c g4 -r -1 \"\$f\" out/\$(basename \"\$f\"); done"
# And the encode from the multi-page G4 TIFFs, one process.
cpu_enc_abic="'$abic' encode -q --output-dir out -j 1 g4docs/*.tif"
cpu_enc_base="'$baseline' encode -q --output-dir out -j 1 g4docs/*.tif"
cpu_roads=(cpu_abic cpu_tiffcp cpu_enc_abic)
[ -n "$baseline" ] && cpu_roads+=(cpu_base cpu_enc_base)
declare -A cpu
for road in "${cpu_roads[@]}"; do cpu[$road]=""; done
for ((r = 1; r <= runs; r++)); do
  for road in "${cpu_roads[@]}"; do cpu[$road]+="$(measure_cpu "${!road}") "; done
done
rm -rf out

med() { tr ' ' '\n' <<<"$1" | grep . | median; }
pps() { awk -v n="$total" -v s="$(med "${secs[$1]}")" 'BEGIN {printf "%.0f", n / s}'; }
# Pages a CPU-second: the road's pages over the CPU time of all its processes.
ppc() { awk -v n="$total" -v s="$(med "${cpus[$1]}")" 'BEGIN {printf "%.0f", n / s}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
row() { printf '| %s | %s | %s | %s |\n' "$1" "$(pps "$2")" "$(ppc "$2")" "${bytes[$2]}"; }
echo
echo "$total pages in $docs documents of $pages, $(nproc) cores, -j $jobs / xargs -P $jobs / a pool of $jobs, median of $runs runs"
echo
echo "| road | pages/s | pages a CPU-second | bytes |"
echo "|---|---|---|---|"
echo "| **PDF** | | | |"
row "abic decode --manifest --to pdf (JBIG2 pages)" abic_pdf
row "abic decode --manifest --to pdf --pdf-images g4" abic_g4pdf
[ -n "$baseline" ] && row "baseline abic decode --manifest --to pdf" base_pdf
row "abic's TIFFs, then one img2pdf process a document" img2pdf_pdf
row "abic's TIFFs, then one img2pdf.convert loop a worker" loop_pdf
row "abic's multi-page TIFF, then one tiff2pdf process a document" tiff2pdf_pdf
echo "| **multi-page TIFF** | | | |"
row "abic decode --manifest --to tif" abic_tif
[ -n "$baseline" ] && row "baseline abic decode --manifest --to tif" base_tif
row "abic's TIFFs, then one tiffcp process a document" tiffcp_tif
echo "| **ABIC from multi-page G4 TIFF** | | | |"
row "abic encode --output-dir" abic_enc
[ -n "$baseline" ] && row "baseline abic encode --output-dir" base_enc
echo
for pair in "PDF:abic_pdf:img2pdf_pdf" "PDF:abic_pdf:loop_pdf" "PDF:abic_pdf:tiff2pdf_pdf" "TIFF:abic_tif:tiffcp_tif"; do
  IFS=: read -r kind a p <<<"$pair"
  echo "abic $kind against $p: $(ratio "$(pps "$a")" "$(pps "$p")")× the pages a second"
done
echo "JBIG2 PDFs' bytes against img2pdf's: $(ratio "${bytes[abic_pdf]}" "${bytes[img2pdf_pdf]}")×; against abic's G4 PDFs: $(ratio "${bytes[abic_pdf]}" "${bytes[abic_g4pdf]}")×"
echo "JBIG2 road's wall time against the G4 road's: $(ratio "$(pps abic_g4pdf)" "$(pps abic_pdf)")×"
if [ -n "$baseline" ]; then
  echo "abic's G4 PDF road against the baseline's PDF road: $(ratio "$(pps abic_g4pdf)" "$(pps base_pdf)")× the pages a second, $(ratio "$(ppc abic_g4pdf)" "$(ppc base_pdf)")× the pages a CPU-second, the same images"
  for kind in tif enc; do
    echo "abic $kind against the baseline: $(ratio "$(pps "abic_$kind")" "$(pps "base_$kind")")× the pages a second, $(ratio "$(ppc "abic_$kind")" "$(ppc "base_$kind")")× the pages a CPU-second, the same bytes"
  done
fi
echo
echo "CPU of one process, $bilevel_pages bi-level pages as multi-page TIFF G4 (user + system, median of $runs runs)"
echo
echo "| writer | CPU s | ÷ tiffcp's |"
echo "|---|---|---|"
t=$(med "${cpu[cpu_tiffcp]}")
echo "| tiffcp -c g4 -r -1, from uncompressed rows | $t | 1.00 |"
echo "| abic decode --manifest --to tif -j 1, from ABIC | $(med "${cpu[cpu_abic]}") | $(ratio "$(med "${cpu[cpu_abic]}")" "$t") |"
[ -n "$baseline" ] && echo "| baseline abic, from ABIC | $(med "${cpu[cpu_base]}") | $(ratio "$(med "${cpu[cpu_base]}")" "$t") |"
echo
echo "CPU of one process, the $total pages from the multi-page G4 TIFFs to ABIC (abic encode -j 1): $(med "${cpu[cpu_enc_abic]}") s"
[ -n "$baseline" ] && echo "the baseline's: $(med "${cpu[cpu_enc_base]}") s, $(ratio "$(med "${cpu[cpu_enc_base]}")" "$(med "${cpu[cpu_enc_abic]}")")× abic's"
echo
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
