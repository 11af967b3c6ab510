#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Fuzzes the library-backed container formats (VHD, VMDK, QCOW, EWF,
# archives) with libFuzzer for a bounded time (seconds, default 60): builds
# fuzz/library_formats_fuzz.cpp with clang through CMake, makes seeds from a
# small FAT image with qemu-img, ewfacquire, zip and gzip, adds the committed
# findings in fuzz/corpus/library_formats/, and runs. New crashes land in
# build/fuzz-library-formats/artifacts/; copy them into
# fuzz/corpus/library_formats/. The libraries themselves are not
# instrumented, so the fuzzer steers by the project's own code and the
# sanitizers catch what the libraries hand back.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
install_missing "${build_packages[@]}" "${fixture_packages[@]}" clang dosfstools mtools
seconds=${1:-60}
out=build/fuzz-library-formats
mkdir -p "$out/seeds" "$out/corpus" "$out/artifacts" "$out/images"
export PATH="$PATH:/usr/sbin:/sbin" TZ=UTC LC_ALL=C MTOOLSRC=/dev/null MTOOLS_SKIP_CHECK=1

build_fuzz_targets build/fuzz library_formats_fuzz

# Seeds: one 160 KB floppy with a few files, in each container small enough
# to mutate quickly.
img=$out/images
rm -f "$img"/* "$out/seeds"/*
mkfs.fat -i 12345678 -n SEED -C "$img/floppy.img" 160 >/dev/null
printf 'x%.0s' {1..3000} >"$img/BIG.DAT"
mcopy -i "$img/floppy.img" -m "$img/BIG.DAT" ::/
mattrib -i "$img/floppy.img" +h +s +r ::/BIG.DAT
qemu-img convert -O qcow2 -o cluster_size=512 "$img/floppy.img" "$out/seeds/small.qcow2"
qemu-img convert -c -O qcow2 -o cluster_size=4096 "$img/floppy.img" "$out/seeds/zlib.qcow2"
qemu-img convert -O qcow "$img/floppy.img" "$out/seeds/v1.qcow"
qemu-img convert -O vmdk -o subformat=streamOptimized "$img/floppy.img" "$out/seeds/stream.vmdk"
qemu-img convert -O vpc -o subformat=fixed "$img/floppy.img" "$out/seeds/fixed.vhd"
(cd "$img" && ewfacquire -u -q -c deflate:best -t seed floppy.img >/dev/null)
cp "$img/seed.E01" "$out/seeds/seed.E01"
(cd "$img" && ewfacquire -u -q -c none -t plain floppy.img >/dev/null)
cp "$img/plain.E01" "$out/seeds/plain.E01"
(cd "$img" && zip -q floppy.zip floppy.img && gzip -k floppy.img)
cp "$img/floppy.zip" "$img/floppy.img.gz" "$out/seeds/"
cp fuzz/corpus/library_formats/* "$out/seeds/" 2>/dev/null || true

build/fuzz/library_formats_fuzz -max_total_time="$seconds" -max_len=262144 -timeout=10 \
  -rss_limit_mb=4096 -artifact_prefix="$out/artifacts/" "$out/corpus" "$out/seeds"
