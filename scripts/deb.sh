#!/usr/bin/env bash
# Builds the Debian packages libabic1, libabic-dev, abic and python3-abic from this tree and checks
# them with lintian (no error allowed):
#   scripts/deb.sh [--install-test] [OUT]
# OUT (default build/deb) receives the .deb files with their .changes and .buildinfo. The source
# is copied to OUT/abic-deb-src (the files git knows, or the tree without its build folders), where
# debian/changelog is written with the version of project(abic VERSION ...) in CMakeLists.txt, so
# that the packages carry the project's one version. As root the build dependencies are installed
# with mk-build-deps; otherwise dpkg-buildpackage names what is missing.
# DEB_BUILD_OPTIONS=nocheck skips the tests during the build (and their build dependencies).
# --install-test then installs the packages with apt (and what else debian/tests/control says the
# smoke test needs), runs the smoke test debian/tests/smoke against the installed files and purges
# the four packages again (root only).
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"

install_test=0
if [ "${1:-}" = "--install-test" ]; then
  install_test=1
  shift
fi
out="${1:-build/deb}"
mkdir -p "$out"
out="$(cd "$out" && pwd)"

bash scripts/setup.sh deb

version="$(sed -n 's/^project(abic VERSION \([0-9][0-9.]*\).*/\1/p' CMakeLists.txt)"
if [ -z "$version" ]; then
  echo "deb: CMakeLists.txt: no project(abic VERSION ...) line to take the version from" >&2
  exit 1
fi
maintainer="$(sed -n 's/^Maintainer: //p' debian/control)"

if [[ " ${DEB_BUILD_OPTIONS:-} " == *" nocheck "* ]] && [ -z "${DEB_BUILD_PROFILES:-}" ]; then
  export DEB_BUILD_PROFILES=nocheck
fi

# A fresh copy of the source: nothing of an earlier build or of the build folders goes in. Of
# OUT's files only those of an earlier run are replaced.
stage="$out/abic-deb-src"
src="$stage/abic-$version"
rm -rf "$stage"
rm -f "$out"/{abic,abic-dbgsym,libabic1,libabic1-dbgsym,libabic-dev,python3-abic}_*.deb \
  "$out"/abic_*.changes "$out"/abic_*.buildinfo
mkdir -p "$src"
if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git -C "$root" ls-files -z --cached --others --exclude-standard |
    tar -C "$root" --null --no-recursion -T - -cf - | tar -xf - -C "$src"
  # The entry's date is the last commit's, so that the same tree gives the same packages.
  date="$(git -C "$root" log -1 --format=%aD 2>/dev/null || date -R)"
else
  tar -C "$root" --exclude='./build*' --exclude=./.git -cf - . | tar -xf - -C "$src"
  date="$(date -R)"
fi
cat >"$src/debian/changelog" <<EOF
abic ($version) unstable; urgency=medium

  * abic $version.

 -- $maintainer  $date
EOF

if [ "$(id -u)" -eq 0 ]; then
  deps="$(mktemp -d)"
  (cd "$deps" && mk-build-deps --install --remove \
    --tool 'apt-get -y -qq -o DPkg::Lock::Timeout=900 --no-install-recommends' \
    "$src/debian/control" >/dev/null)
  rm -rf "$deps"
fi

# The copy is built as an unpacked source package is, outside any git checkout: git in it never
# finds the checkout it may sit in (OUT under build/).
(cd "$src" && GIT_CEILING_DIRECTORIES="$stage" dpkg-buildpackage -us -uc -b -Jauto)
mv "$stage"/*.deb "$stage"/*.changes "$stage"/*.buildinfo "$out"/

changes="$(ls "$out"/abic_"$version"_*.changes)"
lintian --tag-display-limit 0 --fail-on error "$changes"

if [ "$install_test" -eq 1 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "deb: --install-test installs packages and needs root" >&2
    exit 1
  fi
  packages=(libabic1 libabic-dev abic python3-abic)
  trap 'apt-get purge -y -qq "${packages[@]}" >/dev/null' EXIT
  export DEBIAN_FRONTEND=noninteractive
  debs=()
  for p in "${packages[@]}"; do
    debs+=("$(ls "$out/${p}_${version}"_*.deb)")
  done
  # What the smoke test needs besides the packages, as debian/tests/control lists it.
  mapfile -t test_deps < <(sed -n '/^Depends:/,/^[A-Za-z-]*:/{s/^Depends://;/^[A-Za-z-]*:/!p}' \
    debian/tests/control | tr ',' '\n' | tr -d ' ' | grep -v -x -e '' "${packages[@]/#/-e}")
  apt-get install -y -qq -o DPkg::Lock::Timeout=900 --no-install-recommends "${debs[@]}" \
    "${test_deps[@]}" >/dev/null
  # The test as autopkgtest runs it: from the source tree, against the installed files only.
  test_tmp="$(mktemp -d)"
  (cd "$src" && AUTOPKGTEST_TMP="$test_tmp" bash debian/tests/smoke)
  rm -rf "$test_tmp"
  apt-get purge -y -qq "${packages[@]}" >/dev/null
  trap - EXIT
  echo "deb: the packages installed, passed the smoke test and were purged"
fi
