#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Fuzzes the FAT image reader with libFuzzer for a bounded time (seconds, default
# 60): builds fuzz/image_drive_fuzz.cpp with clang through CMake, makes a seed
# corpus from tool-made images (mkfs.fat, mtools, sfdisk) plus the committed
# findings in fuzz/corpus/image_drive/, and runs. New crashes land in
# build/fuzz-image/artifacts/; copy them into fuzz/corpus/image_drive/.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
install_missing "${build_packages[@]}" clang dosfstools mtools fdisk
seconds=${1:-60}
out=build/fuzz-image
mkdir -p "$out/seeds" "$out/corpus" "$out/artifacts" "$out/images"
export PATH="$PATH:/usr/sbin:/sbin" TZ=UTC LC_ALL=C MTOOLSRC=/dev/null MTOOLS_SKIP_CHECK=1

build_fuzz_targets build/fuzz image_drive_fuzz

# Seeds: small volumes with a few files and directories, cut behind the part
# that holds the metadata and the first clusters (the rest is empty anyway).
img=$out/images
host=$out/images/host
rm -rf "$host" && mkdir -p "$host/DOS/SUB" && echo "data" > "$host/DOS/SUB/F.TXT"
printf 'x%.0s' {1..3000} > "$host/BIG.DAT"
seed() {  # name, cut length in bytes, mkfs.fat arguments...
  local name=$1 cut=$2
  shift 2
  rm -f "$img/$name"
  mkfs.fat -i 12345678 -n SEED "$@" >/dev/null
  mcopy -i "$img/$name" -s -m "$host/DOS" "$host/BIG.DAT" ::/
  mattrib -i "$img/$name" +h +s +r ::/BIG.DAT
  mcopy -i "$img/$name" "$host/BIG.DAT" "::/a long name.txt"
  mdel -i "$img/$name" "::/a long name.txt"
  head -c "$cut" "$img/$name" > "$out/seeds/$name"
}
seed fat12.img 65536 -C "$img/fat12.img" 1440
seed early.img 65536 -C -a -s 2 -r 112 -M 0xFD -g 2/9 "$img/early.img" 360
seed fat16.img 131072 -C -F 16 -s 2 "$img/fat16.img" 8192
seed fat32.img 655360 -C -F 32 -s 1 "$img/fat32.img" 33792
# An early floppy without a parameter block: the boot sector blanked.
cp "$out/seeds/early.img" "$out/seeds/early-nobpb.img"
dd if=/dev/zero of="$out/seeds/early-nobpb.img" bs=512 count=1 conv=notrunc status=none
# A partitioned disk: FAT16 in the second primary partition, old DOS alignment.
rm -f "$img/disk.img" && truncate -s 8M "$img/disk.img"
printf 'label: dos\nlabel-id: 0x12345678\nstart=63, size=63, type=83\nstart=126, size=16258, type=6\n' |
  sfdisk --no-reread --no-tell-kernel -q "$img/disk.img" 2>/dev/null
mkfs.fat -i 12345678 -F 16 -s 2 --offset=126 "$img/disk.img" 8129 >/dev/null
mcopy -i "$img/disk.img@@64512" -s -m "$host/DOS" ::/
head -c 196608 "$img/disk.img" > "$out/seeds/disk.img"
# Logical partitions: an extended partition with two FAT12 volumes in its chain.
rm -f "$img/logical.img" && truncate -s 2M "$img/logical.img"
printf 'label: dos\nlabel-id: 0x12345678\nstart=1, size=31, type=83\nstart=32, size=3000, type=5\nstart=34, size=720, type=1\nstart=800, size=720, type=4\n' |
  sfdisk --no-reread --no-tell-kernel -q "$img/logical.img" 2>/dev/null
for start in 34 800; do
  mkfs.fat -i 12345678 --offset=$start "$img/logical.img" 360 >/dev/null 2>&1
  mcopy -i "$img/logical.img@@$((start * 512))" -s -m "$host/DOS" ::/
done
head -c 442368 "$img/logical.img" > "$out/seeds/logical.img"
cp fuzz/corpus/image_drive/* "$out/seeds/" 2>/dev/null || true

build/fuzz/image_drive_fuzz -max_total_time="$seconds" -max_len=720896 -timeout=10 \
  -rss_limit_mb=4096 -artifact_prefix="$out/artifacts/" "$out/corpus" "$out/seeds"
