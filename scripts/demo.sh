#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds kelmora and checks a sample drive against the bundled KELMORA.DAT:
# placeholder files with the sizes and stamps of PC-DOS 3.30, all clear. With
# --tampered, COMMAND.COM is a few bytes longer and the report ends with the
# danger warning after a pause (press Enter).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
install_missing "${build_packages[@]}"

cmake -S . -B build/demo -G Ninja -DKELMORA_TESTS=OFF >/dev/null
cmake --build build/demo --target kelmora >/dev/null

bash scripts/make-sample.sh build/demo/sample "${1:-}"
KELMORA_DOS_VERSION=3.30 KELMORA_DRIVE_A=build/demo/sample ./build/demo/kelmora A:
