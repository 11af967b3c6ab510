#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes the seeds of the differential fuzz target once, with qemu-img, into
# fuzz/corpus/layout_differential/ (committed): a 64 KiB disk of distinct
# sectors (every third all zeros, which qemu-img leaves unallocated) as QCOW
# versions 1 to 3 (plain and zlib-compressed clusters), dynamic VHD, VHDX,
# sparse VMDK and dynamic VDI. The VHDX's one block is moved from where
# qemu-img leaves it, 8 MiB in, to just after its tables, and the file ends
# where the disk does, so the seed stays small.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
install_missing qemu-utils coreutils
out=fuzz/corpus/layout_differential
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

# Sector n holds its number and a pattern, every third one zeros.
raw=$work/disk.img
: > "$raw"
for ((n = 0; n < 128; n++)); do
  if ((n % 3 == 2)); then
    head -c 512 /dev/zero >> "$raw"
  else
    { printf 'sector %04d ' "$n"; head -c 500 /dev/zero | tr '\0' "$(printf "\\$(printf '%03o' $((65 + n % 26)))")"; } >> "$raw"
  fi
done

qemu-img convert -f raw -O qcow "$raw" "$out/v1.qcow"
qemu-img convert -f raw -O qcow2 -o compat=0.10,cluster_size=512 "$raw" "$out/v2.qcow2"
qemu-img convert -f raw -O qcow2 -o compat=1.1,cluster_size=4096 "$raw" "$out/v3.qcow2"
qemu-img convert -f raw -c -O qcow2 -o cluster_size=4096 "$raw" "$out/zlib.qcow2"
qemu-img convert -f raw -O vpc "$raw" "$out/dynamic.vhd"
qemu-img convert -f raw -O vmdk "$raw" "$out/sparse.vmdk"
qemu-img convert -f raw -O vdi "$raw" "$out/dynamic.vdi"

vhdx=$work/disk.vhdx
qemu-img convert -f raw -O vhdx -o block_size=1M,log_size=1M "$raw" "$vhdx"
# Its block table lies at 2 MiB, its metadata at 3 MiB: block 0 goes to 4 MiB.
head -c $((4 * 1024 * 1024)) "$vhdx" > "$out/small.vhdx"
dd if="$vhdx" bs=64K skip=128 count=1 status=none >> "$out/small.vhdx"
printf '\x06\x00\x40\x00\x00\x00\x00\x00' |
  dd of="$out/small.vhdx" bs=1 seek=$((2 * 1024 * 1024)) conv=notrunc status=none

# Each seed reads as its raw disk (a VHD's disk is rounded up to its geometry).
for seed in "$out"/*; do
  qemu-img convert -O raw "$seed" "$work/check.raw"
  cmp -n 65536 "$work/check.raw" "$raw" || { echo "$seed does not read as its disk" >&2; exit 1; }
done
ls -l "$out"
