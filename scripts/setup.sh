#!/usr/bin/env bash
# Installs what a job needs, on Debian or a derivative, by package group:
#   scripts/setup.sh demo   building the library, the tool (with zlib and qpdf for its PDF
#                           documents, and icc-profiles-free, whose grey ICC profile PDF/A
#                           output intents carry) and the Python module in Release (the demo)
#   scripts/setup.sh test   the above, binutils, git, GoogleTest, Google Benchmark, netpbm,
#                           jbigkit's tools, the libtiff tools, qpdf, poppler's tools,
#                           Ghostscript and ImageMagick
#                           (peers that check the PDF output, producers of the size recovery
#                           pages), tesseract with its library and English data (OCR and its
#                           tests), numpy, Pillow, Dask and pytest for the Python tests, mypy and
#                           the typeshed stubs (Pillow's) for the type check of the package,
#                           setuptools, wheel, build, pip and venv for the Python package's
#                           install test, clang with its runtimes (the tests, CI's plain clang,
#                           sanitizer and fuzzing builds), Emscripten, Chromium, its driver
#                           and Selenium (the viewer page and its browser tests), and the PDF
#                           readers the document tests open every PDF with: jbig2dec (and its
#                           library, the JBIG2 encoder's oracle), mupdf's tools, pikepdf, and
#                           Node with npm, through which PDF.js (pdfjs-dist 4.x) is installed
#                           in /opt/abic-pdfjs
#   scripts/setup.sh bench  the test group, img2pdf (a peer of the document benchmark), time (its
#                           CPU figures) and ocrmypdf, the peer of the OCR benchmark
#   scripts/setup.sh fuzz   what the libFuzzer build needs: the tool's libraries, clang and
#                           jbig2dec's library (the document writers' target reads JBIG2 back)
#   scripts/setup.sh deb    the Debian packaging tools scripts/deb.sh uses (debhelper, dh-python,
#                           mk-build-deps from devscripts and equivs, lintian) and the compiler
#                           and pkg-config of the packages' smoke test
# With no argument it installs the test group. As root it installs the missing packages with
# apt-get; otherwise it prints the command to run.
set -euo pipefail

group="${1:-test}"
demo=(cmake ninja-build g++ pkg-config libcli11-dev libpng-dev libtiff-dev zlib1g-dev libqpdf-dev
  icc-profiles-free pybind11-dev python3-dev)
clang=(clang libclang-rt-dev)
web=(emscripten chromium chromium-driver python3-selenium)
test=("${demo[@]}" binutils git libgtest-dev libgmock-dev libbenchmark-dev netpbm jbigkit-bin
  libtiff-tools qpdf poppler-utils ghostscript imagemagick libtesseract-dev tesseract-ocr
  tesseract-ocr-eng python3-numpy python3-pil python3-distributed python3-pytest mypy
  python3-typeshed python3-setuptools python3-wheel python3-build python3-pip python3-venv
  "${clang[@]}" "${web[@]}" jbig2dec libjbig2dec0-dev mupdf-tools python3-pikepdf nodejs)
bench=("${test[@]}" img2pdf time ocrmypdf)
fuzz=("${demo[@]}" "${clang[@]}" libjbig2dec0-dev)
deb=(build-essential dpkg-dev debhelper dh-python devscripts equivs lintian pkg-config)
case "$group" in
  demo) packages=("${demo[@]}") ;;
  test) packages=("${test[@]}") ;;
  bench) packages=("${bench[@]}") ;;
  fuzz) packages=("${fuzz[@]}") ;;
  deb) packages=("${deb[@]}") ;;
  *)
    echo "setup: unknown package group '$group'; use demo, test, bench, fuzz or deb" >&2
    exit 2
    ;;
esac

# PDF.js for the document tests (tests/imageio, ABIC_PDFJS_DIR): the 4.x releases run on
# Debian 12's Node 18 (the later ones need Node 22).
pdfjs_dir=/opt/abic-pdfjs
install_pdfjs() {
  case "$group" in test | bench) ;; *) return 0 ;; esac
  [ -d "$pdfjs_dir/node_modules/pdfjs-dist" ] && return 0
  if [ "$(id -u)" -eq 0 ]; then
    echo "setup: installing pdfjs-dist 4.x in $pdfjs_dir" >&2
    mkdir -p "$pdfjs_dir"
    npm install --no-audit --no-fund --prefix "$pdfjs_dir" 'pdfjs-dist@4' >/dev/null
  else
    echo "setup: PDF.js is missing; install it with:" >&2
    echo "  sudo npm install --prefix $pdfjs_dir 'pdfjs-dist@4'" >&2
    return 1
  fi
}

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# npm comes with some builds of nodejs and is its own package in Debian's.
case "$group" in
  test | bench) command -v npm >/dev/null 2>&1 || missing+=(npm) ;;
esac

if [ ${#missing[@]} -eq 0 ]; then
  install_pdfjs
  exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
  echo "setup: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  install_pdfjs
else
  echo "setup: these packages are missing; install them with:" >&2
  echo "  sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
