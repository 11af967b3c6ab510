# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by the packaging tests: checks a sample drive with an installed
# kelmora, run from a directory that holds no table, and compares what the
# user sees. Usage: check_installed ROOT (the staged prefix) SCRATCH SOURCE
check_installed() {
  local root=$1 scratch=$2 source=$3 out
  bash "$source/scripts/make-sample.sh" "$scratch/drive"
  # As a root-owned copy is to a user: not writable. The program's own data is
  # used all the same.
  chmod a-w "$root/share/kelmora/KELMORA.DAT"
  mkdir -p "$scratch/elsewhere"
  out=$(cd "$scratch/elsewhere" && env -u KELMORA_DAT TZ=UTC KELMORA_SCREEN=text \
    KELMORA_DOS_VERSION=3.30 KELMORA_DRIVE_A="$scratch/drive" "$root/bin/kelmora" A:)
  expect "the report's last lines" "$(tail -n 6 <<<"$out")" \
    "Found: IBMDOS.COM, 30159 bytes, 03/17/87 12:00:00
All apears to be well for PC-DOS version 3.3
DOS files are 77566 bytes long.

By the way this file should be 45,480 bytes long, with a
06/25/88 19:37 date and timestamp."
  # The audit's worker finds the installed table as the check does.
  out=$(cd "$scratch/elsewhere" && env -u KELMORA_DAT TZ=UTC "$root/bin/kelmora-audit" \
    "$scratch/drive")
  expect "the audit's first lines" "$(head -n 3 <<<"$out")" \
    "$scratch/drive: all clear
  check: the check found the sizes and stamps its table lists
  build: PC-DOS, version 3.3, in KELMORA.DAT"
  # Identification finds the installed catalogue beside the installed table.
  if [[ -e $root/share/kelmora/BUILDS.DAT ]]; then
    mkdir -p "$scratch/drdos"
    local name size name_size
    for name_size in COMMAND.COM:50456 IBMBIO.COM:24442 IBMDOS.COM:39239; do
      name=${name_size%%:*} size=${name_size##*:}
      head -c "$size" /dev/zero >"$scratch/drdos/$name"
      TZ=UTC touch -d "1991-08-23 06:00:00" "$scratch/drdos/$name"
    done
    out=$(cd "$scratch/elsewhere" && env -u KELMORA_DAT TZ=UTC \
      "$root/bin/kelmora-record" --identify "$scratch/drdos")
    expect "the identification of a DR DOS 6.0 drive" "$out" \
      "$scratch/drdos: DR-DOS 6.0 (Aug 1991), version 3.31, in the catalogue BUILDS.DAT: every value matches"
  fi
  local notice="Copyright (C) 2026 the kelmora authors
License GPLv3+: GNU GPL version 3 or later <https://gnu.org/licenses/gpl.html>.
This is free software: you are free to change and redistribute it.
There is NO WARRANTY, to the extent permitted by law."
  expect "kelmora --version" "$("$root/bin/kelmora" --version)" "kelmora $version"$'\n'"$notice"
  expect "kelmora-record --version" "$("$root/bin/kelmora-record" --version)" \
    "kelmora-record (kelmora) $version"$'\n'"$notice"
  expect "kelmora-audit --version" "$("$root/bin/kelmora-audit" --version)" \
    "kelmora-audit (kelmora) $version"$'\n'"$notice"
  local page
  for page in kelmora kelmora-record kelmora-audit; do
    expect "the manual page $page(1)" \
      "$(zcat "$root/share/man/man1/$page.1.gz" | sed -n 's/^\.TH \([^ ]*\) 1 .*/\1/p')" \
      "${page^^}"
  done
}

# Compares a value with what it should be: expect WHAT ACTUAL EXPECTED.
expect() {
  if [[ $2 != "$3" ]]; then
    printf '%s differs:\n--- expected\n%s\n--- actual\n%s\n' "$1" "$3" "$2" >&2
    exit 1
  fi
}
