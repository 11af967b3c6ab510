#!/usr/bin/env bash
# Installs what the build and the tests need (Debian packages, when missing),
# then builds and runs every test twice: a normal build, and one under
# AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake g++ ninja-build pkg-config libgtest-dev libncurses-dev tmux
          dosfstools mtools fdisk clang)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
    missing+=("$package")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

jobs=$(nproc)
for variant in normal sanitize; do
  dir=build/test-$variant
  sanitize=OFF
  [[ $variant == sanitize ]] && sanitize=ON
  cmake -S . -B "$dir" -G Ninja -DKELMORA_SANITIZE=$sanitize >/dev/null
  cmake --build "$dir" -j "$jobs"
  echo "== tests ($variant build)"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" </dev/null
done
