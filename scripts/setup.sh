#!/usr/bin/env bash
# Installs what a job needs, on Debian or a derivative, by package group:
#   scripts/setup.sh demo   building the library, the tool (with zlib and qpdf for its PDF
#                           documents) and the Python module in Release (the demo)
#   scripts/setup.sh test   the above, binutils, git, GoogleTest, Google Benchmark, netpbm, the
#                           libtiff tools, qpdf, poppler's tools, Ghostscript and ImageMagick
#                           (peers that check the PDF output, producers of the size recovery
#                           pages), numpy, Pillow, Dask and pytest for the Python tests, mypy and
#                           the typeshed stubs (Pillow's) for the type check of the package,
#                           setuptools, wheel, build, pip and venv for the Python package's
#                           install test, clang with its runtimes (the tests, CI's plain clang,
#                           sanitizer and fuzzing builds), and Emscripten, Chromium, its driver
#                           and Selenium (the viewer page and its browser tests)
#   scripts/setup.sh bench  the test group and img2pdf, the peer of the document benchmark
#   scripts/setup.sh fuzz   what the libFuzzer build needs: the tool's libraries and clang
#   scripts/setup.sh deb    the Debian packaging tools scripts/deb.sh uses (debhelper, dh-python,
#                           mk-build-deps from devscripts and equivs, lintian) and the compiler
#                           and pkg-config of the packages' smoke test
# With no argument it installs the test group. As root it installs the missing packages with
# apt-get; otherwise it prints the command to run.
set -euo pipefail

group="${1:-test}"
demo=(cmake ninja-build g++ pkg-config libcli11-dev libpng-dev libtiff-dev zlib1g-dev libqpdf-dev
  pybind11-dev python3-dev)
clang=(clang libclang-rt-dev)
web=(emscripten chromium chromium-driver python3-selenium)
test=("${demo[@]}" binutils git libgtest-dev libgmock-dev libbenchmark-dev netpbm libtiff-tools
  qpdf poppler-utils ghostscript imagemagick python3-numpy python3-pil python3-distributed
  python3-pytest mypy python3-typeshed python3-setuptools python3-wheel python3-build python3-pip
  python3-venv "${clang[@]}" "${web[@]}")
bench=("${test[@]}" img2pdf)
fuzz=("${demo[@]}" "${clang[@]}")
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

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
  echo "setup: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
else
  echo "setup: these packages are missing; install them with:" >&2
  echo "  sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
