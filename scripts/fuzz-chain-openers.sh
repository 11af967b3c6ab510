#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Fuzzes the chain openers (VMDK extents and parents, QCOW backing files,
# EWF segments) with libFuzzer for a bounded time (seconds, default 60):
# builds fuzz/chain_openers_fuzz.cpp with clang through CMake and runs it
# over the committed packed folders (scripts/make-chain-seeds.sh made them);
# each input is unpacked into a folder under TMPDIR and its first file
# opened. New crashes land in build/fuzz-chain-openers/artifacts/; copy them
# into fuzz/corpus/chain_openers/.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
install_missing "${build_packages[@]}" clang
seconds=${1:-60}
out=build/fuzz-chain-openers
mkdir -p "$out/corpus" "$out/artifacts"

build_fuzz_targets build/fuzz chain_openers_fuzz

build/fuzz/chain_openers_fuzz -max_total_time="$seconds" -max_len=3000000 -timeout=10 \
  -rss_limit_mb=2048 -artifact_prefix="$out/artifacts/" "$out/corpus" fuzz/corpus/chain_openers
