#!/usr/bin/env bash
# Installs what the build and the tests need (Debian packages, when missing),
# checks the formatting, then builds with warnings as errors and runs every
# test twice: a normal build, and one under AddressSanitizer and
# UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/deps.sh
install_missing "${build_packages[@]}" libgtest-dev tmux dosfstools mtools fdisk clang-format \
  qemu-utils libdsk-utils

# Every C++ file must be as the committed .clang-format writes it.
echo "== format"
git ls-files -co --exclude-standard -- '*.cpp' '*.h' | xargs clang-format --dry-run --Werror

jobs=$(nproc)
for variant in normal sanitize; do
  dir=build/test-$variant
  sanitize=OFF
  [[ $variant == sanitize ]] && sanitize=ON
  cmake -S . -B "$dir" -G Ninja -DKELMORA_SANITIZE=$sanitize -DKELMORA_WERROR=ON >/dev/null
  cmake --build "$dir" -j "$jobs"
  echo "== tests ($variant build)"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" </dev/null
done
