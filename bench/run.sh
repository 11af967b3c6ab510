#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Benchmark of kelmora (Release build in build/bench, inputs made in
# build/bench/work). Prints its measurements, each with its goal and whether
# the goal is met:
#   1. a whole run on the sample drive and on a 1.44 MB floppy image against
#      starting /bin/true (mean wall time per run, and the ratio), with the
#      version set and in the default run, where the version is taken from
#      the drive (auto);
#   2. the scan of a 1,000,000-record KELMORA.DAT whose match is the last record,
#      against wc -l and mawk picking the same record on the same file, and the
#      default run on it against the run with the version set (median wall
#      times of alternating runs, ratios); kelmora's peak memory (max RSS) for
#      a 1 KB and that 100 MB data file, with the version set and in the
#      default run, which reads the table once more before the check;
#   3. a check on a 1.44 MB floppy image against a 4 GiB sparse partitioned
#      image with the same files (mean wall time, bytes read by the process);
#   4. the same 4 GiB disk in containers (dynamic VHD, VHDX, sparse VMDK,
#      QCOW2, dynamic VDI, made by qemu-img), and the floppy in a zip, against
#      the floppy (mean wall time, bytes read, the libraries the run loaded):
#      one read by the project's own reader within 1.2x, one that loads its
#      library within 5 ms more.
#   5. a collection of 1,000 floppy images, a few of them tampered, checked in
#      parallel with the README's recipe, against mdir listing the same images
#      the same way (images per second, median of the runs).
#   6. inputs whose size must not show: a directory drive of 200,000 files,
#      of which the check asks for three (median wall time, peak memory
#      against the sample drive's), and kelmora-record --add-to on the 100 MB
#      table of 2 (peak memory against --add-to on the 1 KB one).
#   7. hostile floppy archives against the floppy (peak memory, median wall
#      time): millions of tracks past the floppy's (ImageDisk, TeleDisk), the
#      floppy as 1.4 million one-byte CopyQM runs, and sparse files of 16 GiB;
#      each within 64 MiB and 2 s of the floppy's run.
#   8. compressed images against the floppy's run (peak memory and median
#      wall time): a compression bomb (the floppy followed by 4 GiB of zeros,
#      gzipped) and the 4 GiB disk of 3 compressed with xz; the goal is at
#      most 64 MiB more memory than the floppy's run.
#   9. a collection of 5,000 floppy images (20 tampered, 5 unreadable, 5 with
#      a copy of the boot sector in sector 20): kelmora-audit --json -r on
#      all cores against mdir -a run once per image on all cores (xargs -P),
#      images per second (goal at least 1.5 times mdir's); and kelmora-audit's
#      peak memory over 1,000 and over 5,000 of the images (goal: the same
#      within 10%).
# The goals are reported, never enforced: the exit status is 0 unless a step
# fails to run. Options: RUNS=N (runs for 1 and 3, default 200),
# SCAN_RUNS=N (runs for 2, default 11), PEAK_RUNS=N (runs for each peak memory
# figure, default 21), COLLECTION_RUNS=N (runs for 5, default 5),
# DRIVE_RUNS=N (runs for the wall time in 6, default 11),
# COMPRESSED_RUNS=N (runs for each figure of 8, default 3),
# AUDIT_RUNS=N (runs for each figure of 9, default 3).
set -euo pipefail
shopt -s inherit_errexit
cd "$(dirname "$0")/.."
source scripts/deps.sh
install_missing "${build_packages[@]}" time dosfstools mtools fdisk strace qemu-utils zip mawk \
  xz-utils

runs=${RUNS:-200}
scan_runs=${SCAN_RUNS:-11}
collection_runs=${COLLECTION_RUNS:-5}
compressed_runs=${COMPRESSED_RUNS:-3}
peak_runs=${PEAK_RUNS:-21}
collection_size=1000
build=build/bench
work=$PWD/$build/work

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELMORA_TESTS=OFF >/dev/null
cmake --build "$build" --target kelmora kelmora-record kelmora-audit >/dev/null
kelmora=$PWD/$build/kelmora
recorder=$PWD/$build/kelmora-record
auditor=$PWD/$build/kelmora-audit

# The tools that make images run in UTC without any mtools configuration, so
# the stamps written are the ones given.
export TZ=UTC LC_ALL=C MTOOLSRC=/dev/null MTOOLS_SKIP_CHECK=1
export PATH=$PATH:/usr/sbin:/sbin

fail() {
  echo "bench: $*" >&2
  exit 1
}

# ---- inputs ----------------------------------------------------------------

rm -rf "$work"
mkdir -p "$work"

# The sample drive of the demo: placeholder files with the PC-DOS 3.30 sizes
# and stamps.
sample=$work/sample
mkdir -p "$sample"
system_files=("COMMAND.COM 25307 1987-03-17T12:00:00"
              "IBMBIO.COM 22100 1987-03-18T12:00:00"
              "IBMDOS.COM 30159 1987-03-17T12:00:00")
for entry in "${system_files[@]}"; do
  read -r name size stamp <<<"$entry"
  head -c "$size" /dev/zero >"$sample/$name"
  touch -d "$stamp" "$sample/$name"
done

# Reference files: COUNT-1 records of another version, then the PC-DOS 3.30
# record of the bundled table, then the end marker; CR LF line ends.
match_record=$(grep -a '^PC-DOS,3\.30,' KELMORA.DAT | tr -d '\r')
[[ -n $match_record ]] || fail "no PC-DOS 3.30 record in KELMORA.DAT"
other_record=${match_record/,3.30,/,9.99,}
make_reference() {  # directory record-count
  mkdir -p "$1"
  awk -v n="$2" -v other="$other_record" -v match_="$match_record" 'BEGIN {
    ORS = "\r\n"
    for (i = 1; i < n; i++) print other
    print match_
    print "END,99,0,,,0,,,0,,,0,,"
  }' >"$1/KELMORA.DAT"
}
small_dir=$work/scan-1k
large_dir=$work/scan-1m
make_reference "$small_dir" 9
make_reference "$large_dir" 1000000
large_file=$large_dir/KELMORA.DAT

# The images: a 1.44 MB FAT12 floppy, and a 4 GiB sparse disk with an MBR and
# one FAT32 partition from sector 2048 to the end, both holding the sample's
# files (the two system files hidden, system and read-only, as DOS has them).
fill_image() {  # mtools-image
  for entry in "${system_files[@]}"; do
    read -r name _ _ <<<"$entry"
    mcopy -m -i "$1" "$sample/$name" "::/$name"
  done
  mattrib -i "$1" +r +h +s ::/IBMBIO.COM ::/IBMDOS.COM
}
floppy=$work/floppy.img
mkfs.fat -i 12345678 -F 12 -C "$floppy" 1440 >/dev/null
fill_image "$floppy"
disk=$work/disk-4g.img
truncate -s 4G "$disk"
echo 'start=2048, type=c' | sfdisk --no-reread --no-tell-kernel -q -X dos "$disk" >/dev/null
disk_kib=$(( (4 * 1024 * 1024 * 1024 / 512 - 2048) / 2 ))
mkfs.fat -i 12345678 -F 32 --offset 2048 "$disk" "$disk_kib" >/dev/null
fill_image "$disk@@$((2048 * 512))"

# The 4 GiB disk in containers, as emulators and virtual machines keep it:
# name, qemu-img output options. Each is checked against the floppy in 4.
containers=("disk-4g.vhd -O vpc -o subformat=dynamic"
            "disk-4g.vhdx -O vhdx"
            "disk-4g.vmdk -O vmdk -o subformat=monolithicSparse"
            "disk-4g.qcow2 -O qcow2"
            "disk-4g.vdi -O vdi")
for entry in "${containers[@]}"; do
  read -r name options <<<"$entry"
  # shellcheck disable=SC2086 # the options are words
  qemu-img convert -f raw $options "$disk" "$work/$name"
done
# The floppy in a zip: libarchive, which brings the compression libraries,
# libxml2 and ICU with it.
(cd "$work" && zip -q floppy.zip floppy.img)

# The collection: copies of the floppy, and every hundredth one tampered
# (COMMAND.COM a byte longer, its stamp kept). The copies are sparse.
collection=$work/collection
mkdir -p "$collection"
tampered_floppy=$work/tampered.img
cp "$floppy" "$tampered_floppy"
head -c 25308 /dev/zero >"$work/COMMAND.COM"
touch -d 1987-03-17T12:00:00 "$work/COMMAND.COM"
mcopy -o -m -i "$tampered_floppy" "$work/COMMAND.COM" ::/COMMAND.COM
rm "$work/COMMAND.COM"
expected_unclean=()
for ((i = 1; i <= collection_size; i++)); do
  name=$(printf '%s/disk-%04d.img' "$collection" "$i")
  if ((i % 100 == 37)); then
    cp --sparse=always "$tampered_floppy" "$name"
    expected_unclean+=("$name")
  else
    cp --sparse=always "$floppy" "$name"
  fi
done

# ---- measuring ---------------------------------------------------------------

# Mean wall time in microseconds per run of two commands (shell functions),
# N runs each, in alternating blocks of 10 so that a change in the machine's
# load falls on both alike. Prints the two means.
mean_pair_us() {  # N first second
  local n=$1 first=$2 second=$3 done_runs=0 block i start first_us=0 second_us=0
  while ((done_runs < n)); do
    block=$((n - done_runs < 10 ? n - done_runs : 10))
    start=$EPOCHREALTIME
    for ((i = 0; i < block; i++)); do "$first" >/dev/null; done
    first_us=$(awk -v t="$first_us" -v s="$start" -v e="$EPOCHREALTIME" 'BEGIN { print t + (e - s) * 1e6 }')
    start=$EPOCHREALTIME
    for ((i = 0; i < block; i++)); do "$second" >/dev/null; done
    second_us=$(awk -v t="$second_us" -v s="$start" -v e="$EPOCHREALTIME" 'BEGIN { print t + (e - s) * 1e6 }')
    done_runs=$((done_runs + block))
  done
  awk -v a="$first_us" -v b="$second_us" -v n="$n" 'BEGIN { printf "%.1f %.1f\n", a / n, b / n }'
}

# Median wall time in milliseconds of N runs of a command (output discarded).
median_ms() {  # N command...
  local n=$1 i start end times=()
  shift
  for ((i = 0; i < n; i++)); do
    start=$EPOCHREALTIME
    "$@" >/dev/null
    end=$EPOCHREALTIME
    times+=("$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", (e - s) * 1e3 }')")
  done
  printf '%s\n' "${times[@]}" | sort -g | awk '{ t[NR] = $1 } END {
    printf "%.1f", NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2 }'
}

# Median wall times in milliseconds of N runs of each command (shell
# functions, output discarded), run in turn round after round so that a
# change in the machine's load falls on all alike. Prints the medians.
median_each_ms() {  # N command...
  local n=$1 i command start end
  shift
  local -A samples=()
  for ((i = 0; i < n; i++)); do
    for command in "$@"; do
      start=$EPOCHREALTIME
      "$command" >/dev/null
      end=$EPOCHREALTIME
      samples[$command]+="$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", (e - s) * 1e3 }') "
    done
  done
  for command in "$@"; do
    # shellcheck disable=SC2086 # the times are words
    printf '%s\n' ${samples[$command]} | sort -g | awk '{ t[NR] = $1 } END {
      printf "%.1f ", NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2 }'
  done
  echo
}

# Median max RSS in KiB of PEAK_RUNS runs of a command. A single run's figure
# moves by several per cent with where the kernel places the program's pages,
# so a few runs would let that noise decide the goal.
peak_kib() {  # command...
  local i rss=()
  for ((i = 0; i < peak_runs; i++)); do
    rss+=("$(/usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1)")
  done
  printf '%s\n' "${rss[@]}" | sort -n | sed -n "$((peak_runs / 2 + 1))p"
}

# Bytes the process reads (sum of read and pread64 results, from strace), all
# of them and those from files whose path ends in the name given.
bytes_read() {  # file-suffix command...
  local suffix=$1 trace=$work/strace.out
  shift
  strace -f -y -qq -e trace=read,pread64,readv,preadv,preadv2 -o "$trace" "$@" >/dev/null
  awk -v suffix="$suffix>" '/= [0-9]+$/ {
    total += $NF
    fd = $0; sub(/^[^<]*</, "", fd); sub(/,.*/, "", fd)
    if (substr(fd, length(fd) - length(suffix) + 1) == suffix) own += $NF
  } END { printf "%d %d\n", total, own }' "$trace"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
# "met" when the condition (numbers and comparisons, in awk) holds.
verdict() { if awk "BEGIN { exit !($*) }"; then echo met; else echo "NOT met"; fi; }

# Runs kelmora once in a directory with a drive A and checks for the all-clear.
check_run() {  # directory drive-a
  local output
  output=$(cd "$1" && KELMORA_DRIVE_A=$2 "$kelmora" A:) || fail "kelmora failed in $1 with A: $2"
  grep -q "All apears to be well for PC-DOS version 3.3" <<<"$output" ||
    fail "kelmora did not report all clear in $1 with A: $2:"$'\n'"$output"
}

export KELMORA_DOS_VERSION=3.30 KELMORA_SCREEN=text
cp KELMORA.DAT "$work/KELMORA.DAT"
check_run "$work" "$sample"
(KELMORA_DOS_VERSION=auto check_run "$work" "$sample")
check_run "$small_dir" "$sample"
check_run "$large_dir" "$sample"
check_run "$work" "$floppy"
check_run "$work" "$disk"
for entry in "${containers[@]}" floppy.zip; do
  read -r name _ <<<"$entry"
  check_run "$work" "$work/$name"
done
# A tampered image of the collection gets the danger verdict.
(cd "$work" && KELMORA_STATUS=verdict "$kelmora" "${expected_unclean[0]}" </dev/null >/dev/null) &&
  fail "kelmora did not report the tampered image ${expected_unclean[0]}"

echo "kelmora benchmark ($(nproc) CPUs, load $(cut -d' ' -f1-3 /proc/loadavg))"
echo

# The runs timed in 1 and 3, all in the work directory with the bundled table.
run_true() { /bin/true; }
run_sample() { KELMORA_DRIVE_A=$sample "$kelmora" A:; }
# The default: the version taken from the drive, which reads the table once more.
run_sample_auto() { KELMORA_DOS_VERSION=auto KELMORA_DRIVE_A=$sample "$kelmora" A:; }
run_floppy() { KELMORA_DRIVE_A=$floppy "$kelmora" A:; }
run_disk() { KELMORA_DRIVE_A=$disk "$kelmora" A:; }

# 1. A whole run against starting /bin/true, each pair measured in one run.
startup_row() {  # label run-function
  local means true_us run_us run_ratio
  means=$(cd "$work" && mean_pair_us "$runs" run_true "$2")
  read -r true_us run_us <<<"$means"
  run_ratio=$(ratio "$run_us" "$true_us")
  printf '   %-38s %10s us\n' "/bin/true" "$true_us" "$1" "$run_us"
  printf '   %-38s goal <= 1.25x   measured %sx   %s\n' "ratio kelmora / true" "$run_ratio" \
    "$(verdict "$run_ratio <= 1.25")"
}
echo "1. Whole run (PC-DOS 3.30, text screen) against /bin/true, mean of $runs runs"
startup_row "kelmora A:, the sample drive" run_sample
startup_row "kelmora A:, version from the drive" run_sample_auto
startup_row "kelmora A:, 1.44 MB floppy image" run_floppy
echo

# 2. The scan of the large reference file, and the default run on it: its
# version, taken from the drive, is that of the table's first record (whose
# files are the sample's), so the check stops there and the run costs about
# one reading of the table, as the run with the version set does.
large_bytes=$(stat -c %s "$large_file")
small_bytes=$(stat -c %s "$small_dir/KELMORA.DAT")
# shellcheck disable=SC2016 # the program is mawk's
pick_awk=(mawk -F ',' '$2=="3.30"{print; exit}')
awk_out=$("${pick_awk[@]}" "$large_file" | tr -d '\r')
[[ $awk_out == "$match_record" ]] || fail "mawk did not select the 3.30 record"
run_scan() { KELMORA_DRIVE_A=$sample "$kelmora" A:; }
run_scan_default() { KELMORA_DOS_VERSION=auto KELMORA_DRIVE_A=$sample "$kelmora" A:; }
run_wc() { wc -l "$large_file"; }
run_mawk() { "${pick_awk[@]}" "$large_file"; }
medians=$(cd "$large_dir" && median_each_ms "$scan_runs" run_scan run_scan_default run_wc run_mawk)
read -r scan_ms default_scan_ms wc_ms awk_ms <<<"$medians"
small_kib=$(cd "$small_dir" && KELMORA_DRIVE_A=$sample peak_kib "$kelmora" A:)
large_kib=$(cd "$large_dir" && KELMORA_DRIVE_A=$sample peak_kib "$kelmora" A:)
awk_ratio=$(ratio "$awk_ms" "$scan_ms")
wc_ratio=$(ratio "$scan_ms" "$wc_ms")
default_ratio=$(ratio "$default_scan_ms" "$scan_ms")
rss_change=$(awk -v a="$small_kib" -v b="$large_kib" 'BEGIN { printf "%+.1f", (b - a) * 100 / a }')
echo "2. Scan of 1,000,000 records ($large_bytes bytes), the match last, median of $scan_runs runs"
printf '   %-38s %10s ms\n' "kelmora A:, version set" "$scan_ms" \
  "kelmora A:, version from the drive" "$default_scan_ms" "wc -l" "$wc_ms" \
  "mawk -F, '\$2==\"3.30\"{print; exit}'" "$awk_ms"
printf '   %-38s goal <= 2.00x   measured %sx   %s\n' "kelmora / wc -l" "$wc_ratio" \
  "$(verdict "$wc_ratio <= 2")"
printf '   %-38s goal >= 8.00x   measured %sx   %s\n' "speed-up over mawk (mawk / kelmora)" \
  "$awk_ratio" "$(verdict "$awk_ratio >= 8")"
printf '   %-38s goal <= 1.20x   measured %sx   %s\n' "default run / version set" \
  "$default_ratio" "$(verdict "$default_ratio <= 1.2")"
printf '   %-38s %10s KiB\n' "peak memory, $small_bytes-byte file" "$small_kib" \
  "peak memory, $large_bytes-byte file" "$large_kib"
printf '   %-38s goal the same (within 5%%)   measured %s%%   %s\n' "peak memory change" \
  "$rss_change" "$(verdict "$rss_change <= 5 && $rss_change >= -5")"
small_default_kib=$(cd "$small_dir" && KELMORA_DOS_VERSION=auto KELMORA_DRIVE_A=$sample \
  peak_kib "$kelmora" A:)
large_default_kib=$(cd "$large_dir" && KELMORA_DOS_VERSION=auto KELMORA_DRIVE_A=$sample \
  peak_kib "$kelmora" A:)
default_change=$(awk -v a="$small_default_kib" -v b="$large_default_kib" \
  'BEGIN { printf "%+.1f", (b - a) * 100 / a }')
printf '   %-38s %10s KiB\n' "default run, $small_bytes-byte file" "$small_default_kib" \
  "default run, $large_bytes-byte file" "$large_default_kib"
printf '   %-38s goal the same (within 5%%)   measured %s%%   %s\n' \
  "peak memory change, default run" "$default_change" \
  "$(verdict "$default_change <= 5 && $default_change >= -5")"
echo

# 3. The floppy against the 4 GiB partitioned image.
means=$(cd "$work" && mean_pair_us "$runs" run_floppy run_disk)
read -r floppy_us disk_us <<<"$means"
bytes=$(cd "$work" && KELMORA_DRIVE_A=$floppy bytes_read floppy.img "$kelmora" A:)
read -r floppy_total floppy_own <<<"$bytes"
bytes=$(cd "$work" && KELMORA_DRIVE_A=$disk bytes_read disk-4g.img "$kelmora" A:)
read -r disk_total disk_own <<<"$bytes"
time_change=$(awk -v a="$floppy_us" -v b="$disk_us" 'BEGIN { printf "%+.1f", (b - a) * 100 / a }')
echo "3. Check on an image, mean of $runs runs; bytes read: read/pread64 results (strace)"
printf '   %-38s %10s %14s %14s\n' "" "time (us)" "bytes read" "of the image" \
  "1.44 MB floppy (FAT12)" "$floppy_us" "$floppy_total" "$floppy_own" \
  "4 GiB partitioned (MBR, FAT32)" "$disk_us" "$disk_total" "$disk_own"
printf '   %-38s goal <= +10%%   measured %s%%   %s\n' "time, 4 GiB against floppy" \
  "$time_change" "$(verdict "$time_change <= 10")"
echo

# The libraries a run with drive A loaded after start (the loader's trace).
loaded_libraries() {  # drive-a
  (cd "$work" && LD_DEBUG=files KELMORA_DRIVE_A=$1 "$kelmora" A: 2>&1 >/dev/null) |
    sed -n 's/.*file=\([^ ]*\).*dynamically loaded by.*/\1/p' | sed 's|.*/||' | sort -u |
    paste -sd' ' -
}

# 4. The floppy against the 4 GiB disk in each container (and the floppy in a
# zip). A container read by the project's own reader loads no library.
echo "4. Check on the 4 GiB disk in containers, mean of $runs runs each against the floppy"
printf '   %-38s %10s %14s %14s\n' "" "time (us)" "bytes read" "of the image"
for entry in "${containers[@]}" floppy.zip; do
  read -r name _ <<<"$entry"
  container=$work/$name
  run_container() { KELMORA_DRIVE_A=$container "$kelmora" A:; }
  means=$(cd "$work" && mean_pair_us "$runs" run_floppy run_container)
  read -r pair_floppy_us container_us <<<"$means"
  bytes=$(cd "$work" && KELMORA_DRIVE_A=$container bytes_read "$name" "$kelmora" A:)
  read -r container_total container_own <<<"$bytes"
  libraries=$(loaded_libraries "$container")
  printf '   %-38s %10s %14s %14s\n' "$name (floppy $pair_floppy_us us)" "$container_us" \
    "$container_total" "$container_own"
  if [[ -z $libraries ]]; then
    container_ratio=$(ratio "$container_us" "$pair_floppy_us")
    printf '   %-38s goal <= 1.20x   measured %sx   %s\n' "time, own reader, against floppy" \
      "$container_ratio" "$(verdict "$container_ratio <= 1.2")"
  else
    extra_ms=$(awk -v a="$pair_floppy_us" -v b="$container_us" 'BEGIN { printf "%+.2f", (b - a) / 1000 }')
    printf '   %-38s %s\n' "libraries loaded" "$libraries"
    printf '   %-38s goal <= +5 ms   measured %s ms   %s\n' "time, with its library, over floppy" \
      "$extra_ms" "$(verdict "$extra_ms <= 5")"
  fi
done
echo

# 5. The collection, with the README's recipe: the names of the images that
# are not clean. mdir runs over the same images the same way, its names being
# those it fails on.
scan_collection() {  # command, with "$image" where the image goes
  find "$collection" -name '*.img' -print0 |
    xargs -0 -P"$(nproc)" -n 16 sh -c 'for image; do
      '"$1"' </dev/null >/dev/null 2>&1 || printf "%s\n" "$image"
    done' sh
}
run_kelmora_collection() { KELMORA_STATUS=verdict scan_collection "'$kelmora' \"\$image\""; }
run_mdir_collection() { scan_collection 'mdir -a -i "$image" ::/'; }
unclean=$(cd "$work" && run_kelmora_collection | sort)
[[ $unclean == "$(printf '%s\n' "${expected_unclean[@]}" | sort)" ]] ||
  fail "the recipe did not name exactly the tampered images:"$'\n'"$unclean"
mdir_failed=$(cd "$work" && run_mdir_collection)
[[ -z $mdir_failed ]] || fail "mdir could not list: $mdir_failed"
# Alternating runs, so that a change in the machine's load falls on both alike.
kelmora_times=() mdir_times=()
for ((run = 0; run < collection_runs; run++)); do
  kelmora_times+=("$(cd "$work" && median_ms 1 run_kelmora_collection)")
  mdir_times+=("$(cd "$work" && median_ms 1 run_mdir_collection)")
done
median_of() { printf '%s\n' "$@" | sort -g | awk '{ t[NR] = $1 } END {
  printf "%.1f", NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2 }'; }
kelmora_ms=$(median_of "${kelmora_times[@]}")
mdir_ms=$(median_of "${mdir_times[@]}")
per_second() { awk -v n="$collection_size" -v ms="$1" 'BEGIN { printf "%.0f", n * 1000 / ms }'; }
kelmora_rate=$(per_second "$kelmora_ms")
mdir_rate=$(per_second "$mdir_ms")
echo "5. A collection of $collection_size floppy images (${#expected_unclean[@]} tampered), checked in parallel ($(nproc) at once), median of $collection_runs runs"
printf '   %-38s %10s ms %8s images/s\n' "kelmora IMAGE (the README recipe)" "$kelmora_ms" \
  "$kelmora_rate" "mdir -a -i IMAGE ::/ (the same way)" "$mdir_ms" "$mdir_rate"
printf '   %-38s goal >= mdir   measured %s against %s   %s\n' "images per second" \
  "$kelmora_rate" "$mdir_rate" "$(verdict "$kelmora_rate >= $mdir_rate")"
echo

# 6. The sample drive with 200,000 more files, whose names fit 8.3 (so that
# every one is listed); and --add-to replacing the PC-DOS 3.30 record, the
# last one, of copies of the 1 KB and the 100 MB table, which leaves each
# table as it was for the next run.
drive_runs=${DRIVE_RUNS:-11}
many=$work/drive-200k
mkdir -p "$many"
cp -p "$sample"/* "$many"/
(cd "$many" && seq -f 'F%07g.DAT' 0 199999 | xargs touch)
check_run "$work" "$many"
run_many() { KELMORA_DRIVE_A=$many "$kelmora" A:; }
many_ms=$(cd "$work" && median_ms "$drive_runs" run_many)
sample_kib=$(cd "$work" && KELMORA_DRIVE_A=$sample peak_kib "$kelmora" A:)
many_kib=$(cd "$work" && KELMORA_DRIVE_A=$many peak_kib "$kelmora" A:)
mkdir -p "$work/add-1k" "$work/add-1m"
cp "$small_dir/KELMORA.DAT" "$work/add-1k/table.dat"
cp "$large_file" "$work/add-1m/table.dat"
add_to() {  # table
  "$recorder" --os PC-DOS --dos-version 3.30 --add-to "$1" "$sample" 2>/dev/null ||
    fail "kelmora-record --add-to $1 failed"
}
add_to "$work/add-1k/table.dat"
add_to "$work/add-1m/table.dat"
cmp -s "$work/add-1m/table.dat" "$large_file" || fail "--add-to changed the 100 MB table"
add_small_kib=$(peak_kib "$recorder" --os PC-DOS --dos-version 3.30 \
  --add-to "$work/add-1k/table.dat" "$sample")
add_large_kib=$(peak_kib "$recorder" --os PC-DOS --dos-version 3.30 \
  --add-to "$work/add-1m/table.dat" "$sample")
many_extra_mib=$(awk -v a="$sample_kib" -v b="$many_kib" 'BEGIN { printf "%+.1f", (b - a) / 1024 }')
add_extra_mib=$(awk -v a="$add_small_kib" -v b="$add_large_kib" \
  'BEGIN { printf "%+.1f", (b - a) / 1024 }')
echo "6. Inputs whose size must not show; wall time median of $drive_runs runs"
printf '   %-38s %10s ms\n' "kelmora A:, 200,000-file directory" "$many_ms"
printf '   %-38s goal <= 200 ms   measured %s ms   %s\n' "time, 200,000-file directory" \
  "$many_ms" "$(verdict "$many_ms <= 200")"
printf '   %-38s %10s KiB\n' "peak memory, the sample drive" "$sample_kib" \
  "peak memory, 200,000-file directory" "$many_kib"
printf '   %-38s goal <= +64 MiB   measured %s MiB   %s\n' "peak memory over the sample drive's" \
  "$many_extra_mib" "$(verdict "$many_extra_mib <= 64")"
printf '   %-38s %10s KiB\n' "--add-to, $small_bytes-byte table" "$add_small_kib" \
  "--add-to, $large_bytes-byte table" "$add_large_kib"
printf '   %-38s goal <= +1 MiB   measured %s MiB   %s\n' "peak memory, --add-to large over small" \
  "$add_extra_mib" "$(verdict "$add_extra_mib <= 1")"

echo
# 7. Hostile floppy archives. The first three hold the floppy whole (and are
# checked all clear) behind millions of records a reader must not keep: tracks
# at cylinder 200, past the floppy's 80 (ImageDisk: 8 bytes each, one filled
# sector; TeleDisk: 10 bytes each, one sector skipped as free), and runs of
# one stored byte (CopyQM). The sparse ones are refused.
install_missing libdsk-utils
hostile=$work/hostile
mkdir -p "$hostile"
for type in imd tele copyqm; do
  dsktrans -itype raw -otype "$type" "$floppy" "$hostile/floppy.$type" >/dev/null 2>&1
done
repeat_record() {  # file doublings: the file's bytes repeated 2^doublings times
  local i
  for ((i = 0; i < $2; i++)); do cat "$1" "$1" >"$1.twice" && mv "$1.twice" "$1"; done
}
printf '\x03\xc8\x00\x01\x02\x01\x02\xe5' >"$hostile/imd.record"
repeat_record "$hostile/imd.record" 22
cat "$hostile/floppy.imd" "$hostile/imd.record" >"$hostile/tracks.imd"
# The TeleDisk track header's last byte is its check value; the end mark (a
# header of FFh sectors) stays last.
printf '\x01\xc8\x00\x33\xc8\x00\x01\x02\x10\x00' >"$hostile/td0.record"
repeat_record "$hostile/td0.record" 21
tele_size=$(stat -c %s "$hostile/floppy.tele")
{ head -c "$((tele_size - 4))" "$hostile/floppy.tele"; cat "$hostile/td0.record"
  tail -c 4 "$hostile/floppy.tele"; } >"$hostile/tracks.td0"
{ head -c 133 "$hostile/floppy.copyqm"
  perl -e 'local $/ = \1; print "\x01\x00$_" while <STDIN>' <"$floppy"; } >"$hostile/runs.cqm"
printf 'IMD ' >"$hostile/sparse.imd"
truncate -s 16G "$hostile/sparse.imd"
head -c 133 "$hostile/floppy.copyqm" >"$hostile/sparse.cqm"
truncate -s 16G "$hostile/sparse.cqm"
rm "$hostile"/*.record

# Median max RSS in KiB and median wall time in ms of a run on an image that
# may be refused.
run_any() { KELMORA_DRIVE_A=$1 "$kelmora" A: </dev/null >/dev/null 2>&1 || true; }
peak_any_kib() {  # image
  local i rss=()
  for ((i = 0; i < peak_runs; i++)); do
    rss+=("$( { KELMORA_DRIVE_A=$1 /usr/bin/time -f %M "$kelmora" A: </dev/null 2>&1 >/dev/null ||
      true; } | tail -n 1)")
  done
  printf '%s\n' "${rss[@]}" | sort -n | sed -n "$((peak_runs / 2 + 1))p"
}
hostile_runs=$((runs / 10 > 5 ? runs / 10 : 5))
floppy_kib=$(cd "$work" && peak_any_kib "$floppy")
floppy_ms=$(cd "$work" && median_ms "$hostile_runs" run_any "$floppy")
echo "7. Hostile floppy archives against the floppy: max RSS (median of $peak_runs runs), wall time (median of $hostile_runs)"
printf '   %-46s %10s %10s\n' "" "RSS (KiB)" "time (ms)" "1.44 MB floppy (raw)" "$floppy_kib" "$floppy_ms"
for entry in "floppy.imd checked" "floppy.tele checked" "floppy.copyqm checked" \
  "tracks.imd checked 4,194,304 ImageDisk tracks past the floppy" \
  "tracks.td0 checked 2,097,152 TeleDisk tracks past the floppy" \
  "runs.cqm checked the floppy as 1,474,560 CopyQM runs" \
  "sparse.imd refused ImageDisk of 16 GiB (sparse)" \
  "sparse.cqm refused CopyQM of 16 GiB of runs of no length"; do
  read -r name outcome label <<<"$entry"
  [[ $outcome == checked ]] && check_run "$work" "$hostile/$name"
  kib=$(cd "$work" && peak_any_kib "$hostile/$name")
  ms=$(cd "$work" && median_ms "$hostile_runs" run_any "$hostile/$name")
  size=$(stat -c %s "$hostile/$name")
  printf '   %-46s %10s %10s\n' "${label:-$name, dsktrans ($size bytes)}" "$kib" "$ms"
  [[ -n $label ]] || continue
  extra_mib=$(awk -v a="$floppy_kib" -v b="$kib" 'BEGIN { printf "%+.1f", (b - a) / 1024 }')
  extra_s=$(awk -v a="$floppy_ms" -v b="$ms" 'BEGIN { printf "%+.2f", (b - a) / 1000 }')
  printf '   %-46s goal <= +64 MiB, +2 s   measured %s MiB, %s s   %s\n' "  ($size bytes, $outcome)" \
    "$extra_mib" "$extra_s" "$(verdict "$extra_mib <= 64 && $extra_s <= 2")"
done

echo

# ---- 8. compressed images --------------------------------------------------

bomb=$work/bomb.img.gz
{
  cat "$floppy"
  head -c 4G /dev/zero
} | gzip -1 >"$bomb"
big_xz=$work/disk-4g.img.xz
xz -T0 -0 -c "$disk" >"$big_xz"
run_bomb() { KELMORA_DRIVE_A=$bomb "$kelmora" A:; }
run_big_xz() { KELMORA_DRIVE_A=$big_xz "$kelmora" A:; }
for run in run_bomb run_big_xz; do
  (cd "$work" && "$run" | grep -q "All apears to be well") || fail "$run did not give the all-clear"
done
compressed_row() {  # label drive; leaves the peak in row_kib
  local ms
  row_kib=$(cd "$work" && KELMORA_DRIVE_A=$2 peak_runs=$compressed_runs peak_kib "$kelmora" A:)
  ms=$(cd "$work" && KELMORA_DRIVE_A=$2 median_ms "$compressed_runs" "$kelmora" A:)
  printf '   %-38s %10s KiB %10s ms\n' "$1" "$row_kib" "$ms"
}
echo "8. Compressed images against the floppy (peak memory and median wall time, $compressed_runs runs)"
compressed_row "floppy image" "$floppy"
plain_kib=$row_kib
compressed_row "gzip bomb ($(du -k "$bomb" | cut -f1) KiB, 4 GiB unpacked)" "$bomb"
bomb_kib=$row_kib
compressed_row "4 GiB disk in xz ($(du -k "$big_xz" | cut -f1) KiB)" "$big_xz"
xz_kib=$row_kib
for pair in "gzip bomb:$bomb_kib" "4 GiB disk in xz:$xz_kib"; do
  more=$((${pair#*:} - plain_kib))
  printf '   %-38s goal <= 65536 KiB more   measured %s KiB more   %s\n' \
    "peak memory, ${pair%%:*}" "$more" "$(verdict "$more <= 65536")"
done
echo

# ---- 9. a shelf for kelmora-audit -------------------------------------------

# 5,000 sparse copies of the floppy in folders of 500: every 250th tampered,
# five overwritten by 4 KiB of text (no disk to read), five whose boot sector was
# copied to sector 20 (cylinder 0, head 1, sector 3). The first two folders
# are the 1,000-image shelf.
audit_runs=${AUDIT_RUNS:-3}
shelf=$work/shelf
copied_boot=$work/copied-boot.img
cp "$floppy" "$copied_boot"
dd if="$floppy" of="$copied_boot" bs=512 count=1 seek=20 conv=notrunc status=none
for ((i = 1; i <= 5000; i++)); do
  folder=$(printf '%s/box-%02d' "$shelf" $(((i - 1) / 500)))
  mkdir -p "$folder"
  name=$(printf '%s/disk-%04d.img' "$folder" "$i")
  if ((i % 250 == 100)); then
    cp --sparse=always "$tampered_floppy" "$name"
  elif ((i % 1000 == 500)); then
    head -c 4096 /dev/zero | tr '\0' x >"$name"
  elif ((i % 1000 == 700)); then
    cp --sparse=always "$copied_boot" "$name"
  else
    cp --sparse=always "$floppy" "$name"
  fi
done
small_shelf=("$shelf/box-00" "$shelf/box-01")
# The audit reads the bundled table from KELMORA_DAT; its status is not 0 on
# this shelf (danger, the copied boot sectors), which is no failure here.
export KELMORA_DAT=$PWD/KELMORA.DAT
audit_anyway() { sh -c '"$0" "$@" || true' "$auditor" "$@"; }
run_audit_shelf() { audit_anyway --json -r "$shelf"; }
run_mdir_shelf() {
  find "$shelf" -name '*.img' -print0 |
    xargs -0 -P"$(nproc)" -n 16 sh -c 'for image; do
      mdir -a -i "$image" ::/ </dev/null >/dev/null 2>&1 || true
    done' sh
}
summary=$(cd "$work" && run_audit_shelf | tail -n 1)
[[ $summary == *'"volumes":4995'* && $summary == *'"danger":20'* && $summary == *'"no_disk":5'* &&
  $summary == *'"boot-copy":5'* ]] ||
  fail "kelmora-audit did not see the shelf as made: $summary"
read -r audit_ms mdir_ms < <(cd "$work" && median_each_ms "$audit_runs" run_audit_shelf run_mdir_shelf)
shelf_rate() { awk -v ms="$1" 'BEGIN { printf "%.0f", 5000 * 1000 / ms }'; }
audit_rate=$(shelf_rate "$audit_ms")
mdir_rate=$(shelf_rate "$mdir_ms")
small_kib=$(cd "$work" && peak_runs=$audit_runs peak_kib sh -c '"$0" "$@" || true' "$auditor" \
  --json -r "${small_shelf[@]}")
large_kib=$(cd "$work" && peak_runs=$audit_runs peak_kib sh -c '"$0" "$@" || true' "$auditor" \
  --json -r "$shelf")
echo "9. A shelf of 5,000 floppy images (20 tampered, 5 unreadable, 5 with a copied boot sector), $(nproc) cores, median of $audit_runs runs"
printf '   %-38s %10s ms %8s images/s\n' "kelmora-audit --json -r SHELF" "$audit_ms" "$audit_rate" \
  "mdir -a -i IMAGE ::/ (xargs -P)" "$mdir_ms" "$mdir_rate"
printf '   %-38s goal >= 1.5x mdir   measured %s against %s   %s\n' "images per second" \
  "$audit_rate" "$mdir_rate" "$(verdict "$audit_rate >= 1.5 * $mdir_rate")"
printf '   %-38s %10s KiB\n' "peak memory, 1,000 images" "$small_kib" \
  "peak memory, 5,000 images" "$large_kib"
printf '   %-38s goal within 10%%   measured %s%%   %s\n' "peak memory change" \
  "$(awk -v a="$small_kib" -v b="$large_kib" 'BEGIN { printf "%.1f", (b - a) * 100 / a }')" \
  "$(verdict "$large_kib <= 1.1 * $small_kib")"
