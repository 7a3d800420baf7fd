#!/usr/bin/env bash
# Installs the library into a temporary prefix and builds a C program against it with nothing but
# pkg-config, once linked to the shared library and once statically, and once more through the
# CMake package's abic::abic_static, then runs all three.
# BUILD_DIR chooses the build folder (default build/install).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-build/install}"
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DABIC_BUILD_TESTS=OFF \
  -DABIC_BUILD_BENCHMARKS=OFF -DABIC_BUILD_EXAMPLES=OFF -DABIC_BUILD_TOOLS=OFF \
  -DABIC_BUILD_PYTHON=OFF >/dev/null
cmake --build "$build" --target abic abic_static
cmake --install "$build" --prefix "$prefix" >/dev/null
PKG_CONFIG_PATH="$(dirname "$(find "$prefix" -name abic.pc | head -n 1)")"
export PKG_CONFIG_PATH
src=tests/install/library_user.c
libdir="$(pkg-config --variable=libdir abic)"
# shellcheck disable=SC2046
cc -std=c11 -Wall -Wextra -Werror $(pkg-config --cflags abic) "$src" -o "$prefix/user_shared" \
  $(pkg-config --libs abic) -Wl,-rpath,"$libdir"
# Static: what pkg-config --static lists, with libabic.a itself in place of -labic (the linker
# would otherwise take the shared library beside it).
static_libs="$(pkg-config --static --libs abic)"
# shellcheck disable=SC2086
cc -std=c11 -Wall -Wextra -Werror $(pkg-config --cflags abic) "$src" -o "$prefix/user_static" \
  ${static_libs/-labic/$libdir/libabic.a}
# The CMake package's static target.
cmake -S tests/install -B "$prefix/cmake_user" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$prefix/cmake_user" >/dev/null
"$prefix/user_shared"
"$prefix/user_static"
"$prefix/cmake_user/user_cmake_static"
for exe in "$prefix/user_static" "$prefix/cmake_user/user_cmake_static"; do
  if ldd "$exe" | grep -q libabic; then
    echo "$exe: a static build that needs libabic.so" >&2
    exit 1
  fi
done
echo "installed library: shared and static C builds passed"
