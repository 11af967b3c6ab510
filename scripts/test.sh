#!/usr/bin/env bash
# Installs what the build and the tests need (Debian packages, when missing),
# then builds and runs every test twice: a normal build, and one under
# AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/deps.sh
install_missing "${build_packages[@]}" libgtest-dev tmux dosfstools mtools fdisk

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
