#!/usr/bin/env bash
# Pages per second of searchable documents: PAGES A4 pages of known words at 300 dpi, rendered by
# Ghostscript, recognised and given a text layer at JOBS workers by
#   ours:  abic_ocr_pages -j JOBS --pdfa (pages recognised in parallel from their rasters, and
#          written as PDF/A-2b with their text layers by the document writer)
#   tool:  abic decode --ocr --pdfa -j JOBS --document, the tool's own road from the pages coded
#          as ABIC files (decoded, recognised in parallel and written the same way)
#   peer:  ocrmypdf --output-type pdfa -j JOBS on the writer's PDF of the same pages (without
#          text), and ocrmypdf --output-type pdf, which leaves out its Ghostscript PDF/A pass
# Every output is checked first: pdftotext must find 97 % of each page's words. Prints a markdown
# table of the median wall time of RUNS runs (the roads taking turns) and the pages per second,
# and the tool's road over the others.
#
# Our road writes PDF/A-2b, as the first peer row does; the second peer row leaves PDF/A out.
#
# Environment: BUILD_DIR (default build/release), RUNS (default 3), PAGES (10), JOBS (4).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build="${BUILD_DIR:-build/release}"
runs="${RUNS:-3}"
pages="${PAGES:-10}"
jobs="${JOBS:-4}"

need=()
command -v ocrmypdf >/dev/null || need+=(ocrmypdf)
command -v gs >/dev/null || need+=(ghostscript)
command -v pdftotext >/dev/null || need+=(poppler-utils)
if [ ${#need[@]} -gt 0 ]; then
  echo "ocr: missing ${need[*]}; install them with scripts/setup.sh bench" >&2
  exit 1
fi

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DABIC_SANITIZE= >/dev/null
cmake --build "$build" --target abic_ocr_pages abic_cli >/dev/null
tool="$root/$build/bench/abic_ocr_pages"
abic="$root/$build/bin/abic"
if [ ! -x "$tool" ]; then
  echo "ocr: this build has no OCR (libtesseract-dev and tesseract-ocr-eng are needed)" >&2
  exit 1
fi

work="$root/$build/ocr_bench"
rm -rf "$work"
mkdir -p "$work"
cd "$work"

# The pages: 44 lines of 9 words each, drawn from a fixed vocabulary in an order of its own for
# every page; words.N holds page N's words.
python3 "$root/bench/ocr_words.py" "$pages"
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pbmraw -r300 -sOutputFile=page-%02d.pbm doc.ps
mapfile -t page_files < <(ls page-*.pbm)
"$tool" --no-ocr plain.pdf "${page_files[@]}"
abic_files=()
for f in "${page_files[@]}"; do
  "$abic" encode -q "$f" "${f%.pbm}.abic"
  abic_files+=("${f%.pbm}.abic")
done
# The pages' size, from the PBM header (after Ghostscript's comment line).
size=$(head -c 200 "${page_files[0]}" | sed -n '2,4p' | grep -av '^#' | head -n 1)

# At least 97 % of every page's words found by pdftotext in FILE.
check() {
  python3 "$root/bench/ocr_words.py" check "$1" "$pages"
}

# Wall seconds of one run of a command.
wall() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

ours=("$tool" -j "$jobs" --pdfa ours.pdf "${page_files[@]}")
road=("$abic" decode -q --ocr --pdfa -j "$jobs" --width "${size% *}" --height "${size#* }"
      --document road.pdf "${abic_files[@]}")
peer_pdfa=(ocrmypdf -q --output-type pdfa -j "$jobs" plain.pdf peer_pdfa.pdf)
peer_pdf=(ocrmypdf -q --output-type pdf -j "$jobs" plain.pdf peer_pdf.pdf)
"${ours[@]}" && check ours.pdf
"${road[@]}" && check road.pdf
"${peer_pdfa[@]}" && check peer_pdfa.pdf
"${peer_pdf[@]}" && check peer_pdf.pdf

# The roads take turns, run by run, so that a change in the machine's load falls on all of them.
times_ours=() times_road=() times_pdfa=() times_pdf=()
for _ in $(seq "$runs"); do
  times_ours+=("$(wall "${ours[@]}")")
  times_road+=("$(wall "${road[@]}")")
  times_pdfa+=("$(wall "${peer_pdfa[@]}")")
  times_pdf+=("$(wall "${peer_pdf[@]}")")
done
t_ours=$(printf '%s\n' "${times_ours[@]}" | median)
t_road=$(printf '%s\n' "${times_road[@]}" | median)
t_pdfa=$(printf '%s\n' "${times_pdfa[@]}" | median)
t_pdf=$(printf '%s\n' "${times_pdf[@]}" | median)
rate() { echo "scale=2; $pages / $1" | bc -l; }
ratio() { echo "scale=2; $1 / $t_road" | bc -l; }
echo "| road ($pages A4 pages at 300 dpi, $jobs workers, median of $runs) | seconds | pages/s | the tool over it |"
echo "|---|---|---|---|"
printf '| abic decode --ocr --pdfa --document (PDF/A-2b) | %.2f | %s | 1 |\n' "$t_road" "$(rate "$t_road")"
printf '| abic_ocr_pages --pdfa (PDF/A-2b) | %.2f | %s | %s |\n' "$t_ours" "$(rate "$t_ours")" "$(ratio "$t_ours")"
printf '| ocrmypdf --output-type pdfa | %.2f | %s | %s |\n' "$t_pdfa" "$(rate "$t_pdfa")" "$(ratio "$t_pdfa")"
printf '| ocrmypdf --output-type pdf | %.2f | %s | %s |\n' "$t_pdf" "$(rate "$t_pdf")" "$(ratio "$t_pdf")"
