#!/usr/bin/env bash
# Builds kelmora and checks a sample drive against the bundled KELMORA.DAT.
# The sample is made here, because git keeps no modification times: placeholder
# files with the sizes and stamps of PC-DOS 3.30. With --tampered, COMMAND.COM
# is a few bytes longer and the report ends with the danger warning.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
install_missing "${build_packages[@]}"

cmake -S . -B build/demo -G Ninja -DKELMORA_TESTS=OFF >/dev/null
cmake --build build/demo --target kelmora >/dev/null

sample=build/demo/sample
rm -rf "$sample"
mkdir -p "$sample"
make_file() {  # name size stamp
  head -c "$2" /dev/zero >"$sample/$1"
  touch -d "$3" "$sample/$1"
}
shell_size=25307
[[ ${1:-} == --tampered ]] && shell_size=25311
make_file COMMAND.COM "$shell_size" "1987-03-17 12:00:00"
make_file IBMBIO.COM 22100 "1987-03-18 12:00:00"
make_file IBMDOS.COM 30159 "1987-03-17 12:00:00"

KELMORA_DOS_VERSION=3.30 KELMORA_DRIVE_A="$sample" ./build/demo/kelmora A:
