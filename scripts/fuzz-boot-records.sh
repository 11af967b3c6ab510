#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Fuzzes the boot-record analysis with libFuzzer for a bounded time (seconds,
# default 60): builds fuzz/boot_records_fuzz.cpp with clang through CMake,
# makes seeds from tool-made disks (mkfs.fat, sfdisk, dd) changed as a boot
# infection leaves them, plus the committed findings in
# fuzz/corpus/boot_records/, and runs. New crashes land in
# build/fuzz-boot-records/artifacts/; copy them into fuzz/corpus/boot_records/.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
install_missing "${build_packages[@]}" clang dosfstools fdisk
seconds=${1:-60}
out=build/fuzz-boot-records
mkdir -p "$out/seeds" "$out/corpus" "$out/artifacts" "$out/images"
export PATH="$PATH:/usr/sbin:/sbin" LC_ALL=C

build_fuzz_targets build/fuzz boot_records_fuzz

img=$out/images
sector() {  # image, from, to: one sector copied in place
  dd if="$1" of="$1" bs=512 skip="$2" seek="$3" count=1 conv=notrunc status=none
}
code() {  # image, byte offset, count: new code over a boot record's
  head -c "$3" /dev/urandom | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}
keep() {  # name, bytes kept: the seed is the front of the image
  head -c "$2" "$img/$1" > "$out/seeds/$1"
}
# Floppies whose boot sector is kept in sector 20 (1.44 MB) and 11 (360 KB).
rm -f "$img/f1440.img" "$img/f360.img" "$img/bad.img" "$img/early.img" "$img/f32.img"
mkfs.fat -i 12345678 -C "$img/f1440.img" 1440 >/dev/null
sector "$img/f1440.img" 0 20 && code "$img/f1440.img" 62 448 && keep f1440.img 24576
mkfs.fat -i 12345678 -C "$img/f360.img" 360 >/dev/null
sector "$img/f360.img" 0 11 && code "$img/f360.img" 62 448 && keep f360.img 8192
# Clusters 2, 3 and 4 marked bad in a 12-bit FAT.
mkfs.fat -i 12345678 -C "$img/bad.img" 1440 >/dev/null
printf '\xf7\x7f\xff\xf7\x0f' | dd of="$img/bad.img" bs=1 seek=515 conv=notrunc status=none
keep bad.img 24576
# An early floppy without a parameter block.
mkfs.fat -i 12345678 -C -a -s 2 -r 112 -M 0xFD -g 2/9 "$img/early.img" 360 >/dev/null
dd if=/dev/zero of="$img/early.img" bs=512 count=1 conv=notrunc status=none
keep early.img 8192
# FAT32 with its backup boot sector, and a copy in the reserved sectors.
mkfs.fat -i 12345678 -F 32 -s 1 -C "$img/f32.img" 33792 >/dev/null
sector "$img/f32.img" 0 12 && keep f32.img 32768
# A partitioned disk whose master boot record is kept in sector 6, its code new.
rm -f "$img/disk.img" && truncate -s 4M "$img/disk.img"
printf 'label: dos\nlabel-id: 0x12345678\nstart=63, size=8129, type=1\n' |
  sfdisk --no-reread --no-tell-kernel -q "$img/disk.img" 2>/dev/null
mkfs.fat -i 12345678 -h 63 --offset=63 "$img/disk.img" 4064 >/dev/null
sector "$img/disk.img" 0 6 && code "$img/disk.img" 0 440 && keep disk.img 49152
cp fuzz/corpus/boot_records/* "$out/seeds/" 2>/dev/null || true

build/fuzz/boot_records_fuzz -max_total_time="$seconds" -max_len=65536 -timeout=10 \
  -rss_limit_mb=4096 -artifact_prefix="$out/artifacts/" "$out/corpus" "$out/seeds"
