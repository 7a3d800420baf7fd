#!/usr/bin/env bash
# Installs what building and testing the project needs, on Debian or a derivative.
# As root it installs the missing packages with apt-get; otherwise it prints the command to run.
set -euo pipefail

packages=(
  cmake ninja-build g++ binutils pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  libcli11-dev libpng-dev libtiff-dev
  clang libclang-rt-dev
  netpbm libtiff-tools
)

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
