#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the build into a staging directory (DESTDIR) under a prefix of its
# own, checks what is installed where, and runs the installed program from
# another directory: it finds the installed table.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 source=$2
source "$source/packaging/run_installed.sh"
version=$(sed -n 's/.*kReleaseVersion = "\(.*\)";/\1/p' "$build/generated/platform/host/version.h")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

DESTDIR=$scratch/stage cmake --install "$build" --prefix /opt/kelmora >/dev/null
root=$scratch/stage/opt/kelmora
expected="bin/kelmora
bin/kelmora-audit
bin/kelmora-record
share/doc/kelmora/README.md
share/doc/kelmora/changelog.gz
share/doc/kelmora/copyright
share/kelmora/KELMORA.DAT
share/man/man1/kelmora-audit.1.gz
share/man/man1/kelmora-record.1.gz
share/man/man1/kelmora.1.gz"
[[ -e $source/BUILDS.DAT ]] && expected=$(sort <<<"$expected"$'\n'"share/kelmora/BUILDS.DAT")
expect "the installed files" "$(cd "$root" && find . -type f | sed 's|^\./||' | sort)" \
  "$(sort <<<"$expected")"
cmp "$source/KELMORA.DAT" "$root/share/kelmora/KELMORA.DAT"
check_installed "$root" "$scratch" "$source"
