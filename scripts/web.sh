#!/usr/bin/env bash
# Builds the browser viewer, build/web/abic-viewer.html: one self-contained page (the codec library
# compiled to WebAssembly and inlined, the worker started from inlined code) that opens from
# file:// or any static server.
#   scripts/web.sh [--no-install] [BUILD_DIR]
# BUILD_DIR defaults to build/web. As root it installs Debian's emscripten when emcc is missing
# (unless --no-install); otherwise it prints the command to run.
set -euo pipefail
cd "$(dirname "$0")/.."

install=1
if [ "${1:-}" = "--no-install" ]; then
  install=0
  shift
fi
build="${1:-build/web}"

need=()
command -v emcc >/dev/null 2>&1 || need+=(emscripten)
command -v python3 >/dev/null 2>&1 || need+=(python3)
command -v cmake >/dev/null 2>&1 || need+=(cmake)
command -v ninja >/dev/null 2>&1 || need+=(ninja-build)
if [ ${#need[@]} -gt 0 ]; then
  if [ "$install" -eq 1 ] && [ "$(id -u)" -eq 0 ]; then
    echo "web: installing ${need[*]}" >&2
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
  else
    echo "web: these packages are missing; install them with:" >&2
    echo "  sudo apt-get install ${need[*]}" >&2
    exit 1
  fi
fi

# Debian's emscripten runs its JavaScript tools with node and finds their modules (acorn) in
# Debian's module folder, which a node from elsewhere does not search by itself.
if [ -d /usr/share/nodejs ]; then
  export NODE_PATH="/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}"
fi

# Configured once; ninja configures again by itself when the build's files change.
if [ ! -f "$build/build.ninja" ]; then
  emcmake cmake -S web -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DABIC_WERROR=ON >/dev/null
fi
cmake --build "$build"
echo "web: $(cd "$build" && pwd)/abic-viewer.html" >&2
