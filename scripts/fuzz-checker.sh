#!/usr/bin/env bash
# Fuzzes the whole checker with libFuzzer for a bounded time (seconds per
# target, default 60): one target on arbitrary KELMORA.DAT bytes, one on
# arbitrary command tails. Seeds are the committed cases in
# checker/testdata/*_fuzz/, which the test command replays; new findings land
# in build/fuzz-checker/artifacts/ and belong in those folders.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
install_missing clang
seconds=${1:-60}
out=build/fuzz-checker
mkdir -p "$out/artifacts"

sources=()
for file in runtime/*.cpp checker/*.cpp platform/fake_platform.cpp platform/screen_grid.cpp; do
  [[ $file == *_test.cpp || $file == *_main.cpp || $file == *_fuzz.cpp ]] || sources+=("$file")
done
for target in data_file command_tail; do
  clang++ -std=c++20 -g -O1 -I. -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
    "checker/${target}_fuzz.cpp" "${sources[@]}" -o "$out/${target}_fuzz"
  mkdir -p "$out/corpus-$target"
  "$out/${target}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$out/artifacts/$target-" "$out/corpus-$target" \
    "checker/testdata/${target}_fuzz"
done
