#!/usr/bin/env bash
# Sets up, builds in Release and runs the main job.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
build="${BUILD_DIR:-build/release}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DABIC_BUILD_TESTS=OFF >/dev/null
cmake --build "$build"
"$build/examples/encode_sample"
