#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes the seeds of the chain openers' fuzz target once into
# fuzz/corpus/chain_openers/ (committed): chains of files made with qemu-img
# and ewfacquire from a small FAT floppy (split and flat VMDK extents, a VMDK
# snapshot over its base, QCOW2 over a QCOW2 and over a raw backing file, an
# EWF set of two segments), each packed into one file as
# fuzz/chain_openers_exercise.h reads it: per file, a name's number in
# kChainNames (one byte), its length (three bytes, little-endian), its bytes.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
install_missing qemu-utils ewf-tools dosfstools mtools
out=$PWD/fuzz/corpus/chain_openers
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
export PATH="$PATH:/usr/sbin:/sbin" MTOOLSRC=/dev/null MTOOLS_SKIP_CHECK=1

# The number of each name, as kChainNames lists them.
names=(disk.vmdk disk-s001.vmdk disk-s002.vmdk disk-flat.vmdk disk-f001.vmdk base.vmdk
  disk.qcow2 base.qcow2 base.img disk.E01 disk.E02 disk.E03 disk.vhd base.vhd)
number() {
  local i
  for i in "${!names[@]}"; do [[ ${names[$i]} == "$1" ]] && { echo "$i"; return; }; done
  echo "no number for $1" >&2
  exit 1
}
byte() { printf "\\$(printf '%03o' "$1")"; }
# pack SEED FILE...: the files of the work folder, the first the one opened.
pack() {
  local seed=$out/$1 file size
  shift
  : > "$seed"
  for file in "$@"; do
    size=$(stat -c %s "$work/$file")
    { byte "$(number "$file")"; byte $((size & 255)); byte $((size >> 8 & 255))
      byte $((size >> 16 & 255)); cat "$work/$file"; } >> "$seed"
  done
}

cd "$work"
printf 'seed data %.0s' {1..300} > F.TXT
mkfs.fat -i 12345678 -n CHAIN -C disk.img 1440 >/dev/null
mcopy -i disk.img F.TXT ::/

qemu-img convert -f raw -O vmdk -o subformat=twoGbMaxExtentSparse disk.img disk.vmdk
pack split-sparse.vmdk.chain disk.vmdk disk-s001.vmdk
rm disk*.vmdk
qemu-img convert -f raw -O vmdk -o subformat=monolithicFlat disk.img disk.vmdk
pack flat.vmdk.chain disk.vmdk disk-flat.vmdk
rm disk*.vmdk
qemu-img convert -f raw -O vmdk -o subformat=twoGbMaxExtentFlat disk.img disk.vmdk
pack split-flat.vmdk.chain disk.vmdk disk-f001.vmdk
rm disk*.vmdk
qemu-img convert -f raw -O vmdk disk.img base.vmdk
qemu-img create -q -f vmdk -b base.vmdk -F vmdk disk.vmdk
pack snapshot.vmdk.chain disk.vmdk base.vmdk
qemu-img convert -f raw -O qcow2 -o cluster_size=4096 disk.img base.qcow2
qemu-img create -q -f qcow2 -o cluster_size=4096 -b base.qcow2 -F qcow2 disk.qcow2
pack over-qcow2.qcow2.chain disk.qcow2 base.qcow2
cp disk.img base.img
qemu-img create -q -f qcow2 -o cluster_size=4096 -b base.img -F raw disk.qcow2
pack over-raw.qcow2.chain disk.qcow2 base.img
ewfacquire -u -q -c none -S 1048576 -t disk disk.img >/dev/null
pack segments.E01.chain disk.E01 disk.E02
ls -l "$out"
