#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes the sample drive: placeholder files with the sizes and stamps of
# PC-DOS 3.30 in the folder given (made anew). With --tampered, COMMAND.COM
# is 4 bytes longer. Stamps are set here because git keeps no modification
# times.
set -euo pipefail
sample=${1:?usage: make-sample.sh FOLDER [--tampered]}
rm -rf "$sample"
mkdir -p "$sample"
make_file() {  # name size stamp
  head -c "$2" /dev/zero >"$sample/$1"
  touch -d "$3" "$sample/$1"
}
shell_size=25307
[[ ${2:-} == --tampered ]] && shell_size=25311
make_file COMMAND.COM "$shell_size" "1987-03-17 12:00:00"
make_file IBMBIO.COM 22100 "1987-03-18 12:00:00"
make_file IBMDOS.COM 30159 "1987-03-17 12:00:00"
