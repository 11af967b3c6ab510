#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Fuzzes the project's readers of QCOW, dynamic VHD, VHDX, sparse VMDK and
# VDI against the plain reference readers of testing/reference_layouts.h with
# libFuzzer for a bounded time (seconds, default 60): builds
# fuzz/layout_differential_fuzz.cpp with clang through CMake and runs it over
# the committed seeds (scripts/make-layout-seeds.sh made them). Inputs on
# which the two read different sectors land in
# build/fuzz-layout-differential/artifacts/; copy them into
# fuzz/corpus/layout_differential/ once the reader is fixed.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
install_missing "${build_packages[@]}" clang
seconds=${1:-60}
out=build/fuzz-layout-differential
mkdir -p "$out/corpus" "$out/artifacts"

build_fuzz_targets build/fuzz layout_differential_fuzz

build/fuzz/layout_differential_fuzz -max_total_time="$seconds" -max_len=4300000 -timeout=10 \
  -rss_limit_mb=2048 -artifact_prefix="$out/artifacts/" "$out/corpus" \
  fuzz/corpus/layout_differential
