#!/usr/bin/env bash
# Sets up, builds and runs every test. Extra arguments go to cmake's configure step, e.g.
#   scripts/test.sh -DABIC_SANITIZE=address,undefined
# BUILD_DIR chooses the build folder (default build/test).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh test
build="${BUILD_DIR:-build/test}"
cmake -S . -B "$build" -G Ninja -DABIC_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
