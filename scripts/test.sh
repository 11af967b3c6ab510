#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what the build and the tests need (Debian packages, when missing),
# checks the formatting and the licence lines, then builds with warnings as
# errors and runs every test twice: a normal build (whose manual pages are
# linted too), and one under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/deps.sh
install_missing "${build_packages[@]}" "${fixture_packages[@]}" "${test_packages[@]}" libgtest-dev tmux dosfstools mtools fdisk \
  clang-format mandoc man-db dpkg-dev libdsk-utils lintian

# Every C++ file must be as the committed .clang-format writes it.
echo "== format"
git ls-files -co --exclude-standard -- '*.cpp' '*.h' | xargs clang-format --dry-run --Werror

# Every source file opens with its licence line (scripts/spdx.sh adds it).
echo "== licence lines"
bash scripts/spdx.sh --check

# The manual pages, as a build fills them in (the release and its date),
# lint clean and render.
lint_manual_pages() {
  local page complaints
  for page in "$1"/man/*.[15]; do
    complaints=$(mandoc -T lint -W warning "$page" 2>&1 || true)
    complaints+=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" 2>&1 >/dev/null || echo "man -l failed")
    if [[ -n $complaints ]]; then
      printf '%s:\n%s\n' "$page" "$complaints"
      exit 1
    fi
  done
}

jobs=$(nproc)
for variant in normal sanitize; do
  dir=build/test-$variant
  sanitize=OFF
  [[ $variant == sanitize ]] && sanitize=ON
  cmake -S . -B "$dir" -G Ninja -DKELMORA_SANITIZE=$sanitize -DKELMORA_WERROR=ON >/dev/null
  cmake --build "$dir" -j "$jobs"
  if [[ $variant == normal ]]; then
    echo "== manual pages"
    lint_manual_pages "$dir"
  fi
  echo "== tests ($variant build)"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" </dev/null
done
