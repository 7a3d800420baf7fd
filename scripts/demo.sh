#!/usr/bin/env bash
# Sets up, builds in Release and runs the main job: the abic tool encodes a document page and a
# grey ramp that the project makes itself, decodes them again and verifies them, encodes a batch
# with its manifest, converts it back to TIFF G4 from the manifest and probes a code string for
# its size, printing what a user at a shell would see. Needs no input and no network (beyond set-up's packages).
# BUILD_DIR chooses the build folder (default build/release).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh demo
build="${BUILD_DIR:-build/release}"
cmake -S . -B "$build" -G Ninja -DABIC_WERROR=ON -DCMAKE_BUILD_TYPE=Release -DABIC_BUILD_TESTS=OFF \
  -DABIC_BUILD_BENCHMARKS=OFF -DABIC_BUILD_EXAMPLES=OFF >/dev/null
echo "Building in $build ..."
if ! cmake --build "$build" >"$build/demo-build.log" 2>&1; then
  cat "$build/demo-build.log" >&2
  exit 1
fi

bin="$(cd "$build/bin" && pwd)"
export PATH="$bin:$PATH"
work="$build/demo"
rm -rf "$work"
mkdir -p "$work"
cd "$work"

# Shows each command as typed at a prompt, then runs it.
run() {
  printf '\n$ %s\n' "$*"
  "$@"
}

echo
echo "A 1728 x 2376 document page (letterhead, text, a table, a halftone, a signature) and a"
echo "512 x 256 ramp of the 16 grey levels, made by sample_page in $work:"
sample_page .
ls -l page.pbm ramp.pgm

run abic encode page.pbm page.abic
run abic encode ramp.pgm ramp.abic
run ls -l page.abic ramp.abic

run abic decode --width 1728 --height 2376 page.abic restored.pbm
run cmp page.pbm restored.pbm
echo "restored.pbm is identical to page.pbm, byte for byte."

run abic decode --grey --width 512 --height 256 ramp.abic ramp.png
run abic verify page.pbm ramp.pgm ramp.png

mkdir -p batch
run abic encode --output-dir batch page.pbm ramp.pgm restored.pbm
run ls batch
run cat batch/manifest.csv

# An archive's way back: the manifest names every file's size, so the whole folder converts to
# TIFF G4 in one command; a code string whose size was lost is found again by probing it.
run abic decode --manifest batch/manifest.csv --output-dir tiff --to tif
run ls tiff
run abic probe batch/page.abic
