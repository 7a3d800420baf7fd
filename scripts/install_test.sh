#!/usr/bin/env bash
# Installs the library into a temporary prefix and builds a C program against it with nothing but
# pkg-config, once linked to the shared library and once statically, and once more through the
# CMake package's abic::abic_static, then runs all three; checks what is installed (the API's
# headers, the licence, one version). Then the configure as others meet it: abic as another
# project's subdirectory without GoogleTest, the optional dependencies missing, a static archive
# missing, a required library missing.
# BUILD_DIR chooses the build folder (default build/install).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-build/install}"
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT
cmake -S . -B "$build" -G Ninja -DABIC_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo -DABIC_BUILD_TESTS=OFF \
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
# The installed headers are the API: the test hooks' header stays in the source tree. The licence
# comes along, and pkg-config names it.
if find "$prefix" -name 'global_memory_testing.h' | grep -q .; then
  echo "$prefix: the test hooks' header was installed" >&2
  exit 1
fi
find "$prefix" -path '*/doc/abic/LICENSE' | grep -q .
grep -qx 'License: MIT' "$PKG_CONFIG_PATH/abic.pc"
"$prefix/cmake_user/user_cmake_static"
for exe in "$prefix/user_static" "$prefix/cmake_user/user_cmake_static"; do
  if ldd "$exe" | grep -q libabic; then
    echo "$exe: a static build that needs libabic.so" >&2
    exit 1
  fi
done
echo "installed library: shared and static C builds passed"

# The project as another project's subdirectory, with the optional dependencies hidden: it must
# configure, build only the library (no tests, benchmarks, examples, tool, Python package or image
# files, so no libpng or libtiff) and link both ways; asked for, the tool builds too.
hide=(-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON
  -DCMAKE_DISABLE_FIND_PACKAGE_pybind11=ON)
consumer="$prefix/consumer"
cmake -S tests/consumer -B "$consumer" -G Ninja --no-warn-unused-cli -DABIC_SOURCE_DIR="$(pwd)" \
  "${hide[@]}" >/dev/null
cmake --build "$consumer" >/dev/null
for part in tests bench examples tools python fuzz imageio decoding; do
  if [ -e "$consumer/abic/$part" ]; then
    echo "$consumer: as a subproject abic configured $part/, which it should leave out" >&2
    exit 1
  fi
done
"$consumer/consumer_shared"
"$consumer/consumer_static"
cmake "$consumer" -DABIC_BUILD_TOOLS=ON >/dev/null
cmake --build "$consumer" --target abic_cli >/dev/null
# One version: the project's, in the tool, its man page, pkg-config and the library.
version="$(sed -n 's/^project(abic VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
[ "$("$consumer/abic/bin/abic" --version)" = "abic $version" ]
grep -q "^\.TH ABIC 1 \"[0-9]*\" \"abic $version\"" "$consumer/abic/man/abic.1"
[ "$(pkg-config --modversion abic)" = "$version" ]
echo "as a subproject without GoogleTest: the library alone, linked shared and static; the tool when asked"

# Built on its own with the tests asked for but the optional dependencies hidden: the configure
# passes and names each part it turns off, once.
log="$prefix/configure.log"
cmake -S . -B "$prefix/no_optional" -G Ninja -DABIC_BUILD_TESTS=ON -DABIC_BUILD_BENCHMARKS=ON \
  -DABIC_BUILD_PYTHON=ON "${hide[@]}" >"$log"
for part in "GoogleTest not found" "Google Benchmark not found" "pybind11 or the Python headers not found"; do
  if [ "$(grep -c "abic: $part" "$log")" -ne 1 ]; then
    echo "configure without the optional dependencies: no single line '$part':" >&2
    cat "$log" >&2
    exit 1
  fi
done
echo "without GoogleTest, Google Benchmark and pybind11: configured, one message for each part"

# The static tool where a static archive is missing: a libtiff whose static link names one that
# does not exist. The configure says so in one line and the tool links the shared libraries.
fake="$prefix/fake_pc"
mkdir -p "$fake"
sed 's/^Libs.private:.*/& -labic_no_such_archive/' \
  "$(pkg-config --variable=pcfiledir libtiff-4)/libtiff-4.pc" >"$fake/libtiff-4.pc"
PKG_CONFIG_PATH="$fake" cmake -S . -B "$prefix/no_static" -G Ninja -DABIC_WERROR=ON \
  -DABIC_STATIC_TOOL=ON -DABIC_BUILD_TESTS=OFF -DABIC_BUILD_BENCHMARKS=OFF -DABIC_BUILD_EXAMPLES=OFF \
  -DABIC_BUILD_PYTHON=OFF >"$log"
if [ "$(grep -c 'ABIC_STATIC_TOOL: no libabic_no_such_archive.a found' "$log")" -ne 1 ]; then
  echo "configure with a static archive missing: no single line naming it:" >&2
  cat "$log" >&2
  exit 1
fi
cmake --build "$prefix/no_static" --target abic_cli >/dev/null
# Linked with shared libraries, libtiff comes from the image module built beside the tool.
ldd "$prefix/no_static/bin/abic" | grep -q 'libstdc++'
ldd "$(find "$prefix/no_static" -name abic-images.so)" | grep -q libtiff
"$prefix/no_static/bin/abic" --version >/dev/null
echo "a static archive missing: one configure line, and the tool links the shared libraries"

# A required library missing (libpng, hidden): the configure fails, naming the Debian package.
if cmake -S . -B "$prefix/no_png" -G Ninja -DCMAKE_DISABLE_FIND_PACKAGE_PNG=ON >"$log" 2>&1; then
  echo "configure without libpng passed; it should stop" >&2
  exit 1
fi
if ! tr -s ' \n' ' ' <"$log" | grep -q 'need libpng: install the Debian package libpng-dev'; then
  echo "configure without libpng: no message naming libpng-dev:" >&2
  cat "$log" >&2
  exit 1
fi
echo "libpng missing: the configure stops, naming libpng-dev"
