#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Fuzzes the disk formats the project reads itself (VDI, ImageDisk, TeleDisk,
# CopyQM) and their recognition with libFuzzer for a bounded time (seconds,
# default 60): builds fuzz/disk_formats_fuzz.cpp with clang through CMake,
# makes seeds with qemu-img and dsktrans from a small FAT floppy, adds the
# committed findings in fuzz/corpus/disk_formats/, and runs. New crashes land
# in build/fuzz-disk-formats/artifacts/; copy them into fuzz/corpus/disk_formats/.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
install_missing "${build_packages[@]}" clang dosfstools mtools qemu-utils libdsk-utils
seconds=${1:-60}
out=build/fuzz-disk-formats
mkdir -p "$out/seeds" "$out/corpus" "$out/artifacts" "$out/images"
export PATH="$PATH:/usr/sbin:/sbin" TZ=UTC LC_ALL=C MTOOLSRC=/dev/null MTOOLS_SKIP_CHECK=1

build_fuzz_targets build/fuzz disk_formats_fuzz

# The source disk: a 360 KiB floppy with a directory and two files.
img=$out/images
rm -rf "$img/host" && mkdir -p "$img/host/DOS"
printf 'data %.0s' {1..500} > "$img/host/DOS/F.TXT"
printf 'y%.0s' {1..3000} > "$img/host/BIG.DAT"
rm -f "$img/raw.img"
mkfs.fat -i 12345678 -n SEED -C "$img/raw.img" 360 >/dev/null
mcopy -i "$img/raw.img" -s -m "$img/host/DOS" "$img/host/BIG.DAT" ::/
# VDI images are cut behind the first 64 KiB of their data: the rest of the
# block is the empty part of the floppy.
for variant in off on; do
  qemu-img convert -O vdi -o static=$variant "$img/raw.img" "$img/static-$variant.vdi"
  head -c $((1024 + 65536)) "$img/static-$variant.vdi" > "$out/seeds/static-$variant.vdi"
done
for type in imd tele copyqm; do
  dsktrans -itype raw -otype $type "$img/raw.img" "$out/seeds/floppy.$type" >/dev/null
done
dsktrans -itype raw -otype tele -comment "seed" "$img/raw.img" "$out/seeds/comment.tele" >/dev/null
cp fuzz/corpus/disk_formats/* "$out/seeds/" 2>/dev/null || true

build/fuzz/disk_formats_fuzz -max_total_time="$seconds" -max_len=400000 -timeout=10 \
  -rss_limit_mb=2048 -artifact_prefix="$out/artifacts/" "$out/corpus" "$out/seeds"
