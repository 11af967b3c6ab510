#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Fuzzes the whole checker with libFuzzer for a bounded time (seconds per
# target, default 60): one target on arbitrary KELMORA.DAT bytes, one on
# arbitrary command tails. Seeds are the committed cases in fuzz/corpus/, which
# the test command replays; new findings land in build/fuzz-checker/artifacts/
# and belong in those folders.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
install_missing "${build_packages[@]}" clang
seconds=${1:-60}
out=build/fuzz-checker
mkdir -p "$out/artifacts"

build_fuzz_targets build/fuzz data_file_fuzz command_tail_fuzz
for target in data_file command_tail; do
  mkdir -p "$out/corpus-$target"
  "build/fuzz/${target}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$out/artifacts/$target-" "$out/corpus-$target" \
    "fuzz/corpus/$target"
done
