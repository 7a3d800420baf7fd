#!/usr/bin/env bash
# Compares the abic tool with jbigkit (pbmtojbg -q / jbgtopbm), libtiff's CCITT G4 (tiffcp -c g4
# -r -1 from an uncompressed TIFF of the page / tiffcp -c none) and, as a second row, netpbm's G4
# pipeline (pamtotiff -g4 / tifftopnm) on raw PBM pages: a 320 x 120 snippet of the first corpus fax page
# (where start-up is most of the time), that whole page, the eight corpus fax pages stacked into
# one (pnmcat -tb) and a 600 dpi text page rendered from a PDF under /usr/share/doc; and with
# jbigkit and PNG (pnmtopng / pngtopnm) on the same PDF page rendered at 300 dpi in 16 grey
# levels. Builds the tool in Release, prints a table of CPU times, ratios against the targets,
# sizes and peak memory, and writes the chart docs/benchmark.svg.
#
# Environment: BUILD_DIR (default build/static, the static tool), RUNS (paired runs, default 7),
# CORPUS_DIR (default ../shared/corpus), PDF and PDF_PAGE (the text page's source), SVG (chart).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build="${BUILD_DIR:-build/static}"
runs="${RUNS:-7}"
corpus="${CORPUS_DIR:-$root/../shared/corpus}"
svg="${SVG:-$root/docs/benchmark.svg}"

# Peer tools, installed when missing and allowed to.
need=()
command -v pbmtojbg >/dev/null || need+=(jbigkit-bin)
command -v pnmcat >/dev/null || need+=(netpbm)
command -v pamtotiff >/dev/null || need+=(netpbm)
command -v tifftopnm >/dev/null || need+=(netpbm)
command -v pdftoppm >/dev/null || need+=(poppler-utils)
command -v pnmtopng >/dev/null || need+=(netpbm)
[ -x /usr/bin/time ] || need+=(time)
dpkg-query -W -f='${Status}' libtiff-tools 2>/dev/null | grep -q 'install ok installed' ||
  need+=(libtiff-tools)
if [ ${#need[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then
    echo "compare: installing ${need[*]}" >&2
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
  else
    echo "compare: missing ${need[*]}; install them with: sudo apt-get install ${need[*]}" >&2
    exit 1
  fi
fi
[ -f scripts/setup.sh ] && bash scripts/setup.sh

cmake -S . -B "$build" -G Ninja -DABIC_WERROR=ON -DCMAKE_BUILD_TYPE=Release -DABIC_SANITIZE= \
  -DABIC_STATIC_TOOL=ON >/dev/null
cmake --build "$build" --target abic_cli >/dev/null
abic="$build/bin/abic"
# The starter that takes each command's own CPU time and peak memory.
runstat="$build/bin/runstat"
cc -O2 -static -o "$runstat" bench/runstat.c

work="$build/compare"
mkdir -p "$work" "$(dirname "$svg")"
pages=()

# The pages, each with its targets for abic / jbigkit and abic / netpbm's G4 pipeline (PNG for the
# grey page); libtiff's tiffcp is measured beside them without a target.
# A snippet of a fax page, the first fax page, and the corpus fax pages stacked top to bottom.
shopt -s nullglob
faxes=("$corpus"/ccitt*.pbm)
if [ ${#faxes[@]} -gt 0 ]; then
  pamcut -left 200 -top 500 -width 320 -height 120 "${faxes[0]}" >"$work/snippet.pbm"
  pages+=("snippet=$work/snippet.pbm@0.8")
  cp "${faxes[0]}" "$work/fax_page.pbm"
  pages+=("fax_page=$work/fax_page.pbm@0.30")
  pnmcat -tb "${faxes[@]}" >"$work/fax_stack.pbm"
  pages+=("fax_stack=$work/fax_stack.pbm@0.15,0.12")
else
  echo "compare: no corpus pages in $corpus; the stacked fax page is left out" >&2
fi

# Page 2: a text-heavy page of a PDF that the system ships, rendered at 600 dpi.
pdf="${PDF:-}"
page="${PDF_PAGE:-15}"
if [ -z "$pdf" ]; then
  for candidate in /usr/share/doc/libtasn1-doc/libtasn1.pdf /usr/share/doc/valgrind/valgrind_manual.pdf.gz \
    /usr/share/doc/gnucobol3/gnucobol.pdf.gz; do
    if [ -f "$candidate" ]; then pdf="$candidate"; break; fi
  done
fi
if [ -z "$pdf" ]; then
  pdf=$(find /usr/share/doc -name '*.pdf' -size +200k 2>/dev/null | sort | head -n 1 || true)
fi
if [ -n "$pdf" ]; then
  src="$pdf"
  if [[ "$pdf" == *.gz ]]; then
    src="$work/source.pdf"
    gzip -dc "$pdf" >"$src"
  fi
  pages_in=$(pdfinfo "$src" 2>/dev/null | awk '/^Pages:/ {print $2}')
  if [ -n "$pages_in" ] && [ "$page" -gt "$pages_in" ]; then page=$(((pages_in + 1) / 2)); fi
  rm -f "$work"/text-*.pbm "$work"/grey-*.pgm
  pdftoppm -mono -r 600 -f "$page" -l "$page" "$src" "$work/text"
  rendered=("$work"/text-*.pbm)
  mv "${rendered[0]}" "$work/text_600dpi.pbm"
  echo "compare: text page $page of $pdf" >&2
  pages+=("text_600dpi=$work/text_600dpi.pbm@0.15,0.12")
  # The same page in grey at 300 dpi, brought to 16 levels so that every coder gets the same
  # 4-bit image.
  pdftoppm -gray -r 300 -f "$page" -l "$page" "$src" "$work/grey"
  rendered=("$work"/grey-*.pgm)
  pamdepth 15 "${rendered[0]}" >"$work/grey_300dpi.pgm"
  rm -f "${rendered[0]}"
  pages+=("grey_300dpi=$work/grey_300dpi.pgm@0.20,0.15")
else
  echo "compare: no PDF found under /usr/share/doc; the text page is left out" >&2
fi

if [ ${#pages[@]} -eq 0 ]; then
  echo "compare: no pages to measure" >&2
  exit 1
fi
python3 bench/compare.py --abic "$abic" --runstat "$runstat" --runs "$runs" --workdir "$work" --out-svg "$svg" "${pages[@]}"
