#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian package from the build, checks its name, its control
# fields and its files, extracts it into a temporary root and runs the
# program from there. LIBRARIES prints the table of the libraries the
# programs open when needed, one "SONAME PACKAGE" line each; SANITIZED is 1
# for a build under the sanitizers, which link their own runtimes and build
# without the checked buffer calls.
# Usage: package_test.sh BUILD_DIR SOURCE_DIR CPACK LIBRARIES SANITIZED
set -euo pipefail
build=$1 source=$2 cpack=$3 libraries=$4 sanitized=$5
source "$source/packaging/run_installed.sh"
version=$(sed -n 's/.*kReleaseVersion = "\(.*\)";/\1/p' "$build/generated/platform/host/version.h")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

(cd "$build" && "$cpack" -G DEB -B "$scratch/package" >"$scratch/cpack.log" 2>&1) || {
  cat "$scratch/cpack.log" >&2
  exit 1
}
deb=$scratch/package/kelmora_${version}_$(dpkg --print-architecture).deb
[[ -f $deb ]] || { echo "no $deb; made: $(ls "$scratch/package")" >&2; exit 1; }
expect "the package name" "$(dpkg-deb -f "$deb" Package)" kelmora
expect "the package version" "$(dpkg-deb -f "$deb" Version)" "$version"
[[ -n $(dpkg-deb -f "$deb" Maintainer) ]] || { echo "no maintainer" >&2; exit 1; }
# The dependencies are computed from the programs' shared libraries.
[[ $(dpkg-deb -f "$deb" Depends) == *libc6* ]] || {
  echo "Depends lacks libc6: $(dpkg-deb -f "$deb" Depends)" >&2
  exit 1
}
# Each library the programs open by soname is named in Depends by the package
# that holds that soname here, and the table names that package for the user.
depends=$(dpkg-deb -f "$deb" Depends)
while read -r soname package; do
  owner=$(dpkg-query -S "*/$soname" | cut -d: -f1 | sort -u)
  expect "the package holding $soname" "$owner" "$package"
  [[ ", $depends," == *", $package"[,\ ]* ]] || {
    echo "Depends lacks $package (for $soname): $depends" >&2
    exit 1
  }
done < <("$libraries")
[[ -n $("$libraries") ]] || { echo "the table of libraries is empty" >&2; exit 1; }
# grep reads the whole listing: one that stopped at the match would break
# dpkg-deb's pipe, which pipefail reports as a failure.
dpkg-deb -c "$deb" | grep ' ./usr/share/doc/kelmora/copyright$' >/dev/null || {
  echo "no copyright file in the package" >&2
  exit 1
}
dpkg-deb -x "$deb" "$scratch/root"
# The installed programs link libc and libm alone (kelmora-record and
# kelmora-audit also nettle, for their digests), resolve every symbol at start
# (relro, now), are position independent and carry no compiler notes.
[[ $(dpkg-deb -f "$deb" Depends) == *libnettle* ]] || {
  echo "Depends lacks nettle: $(dpkg-deb -f "$deb" Depends)" >&2
  exit 1
}
for program in kelmora kelmora-record kelmora-audit; do
  binary=$scratch/root/usr/bin/$program
  linked="libc.so.6
libm.so.6"
  [[ $program != kelmora ]] && linked="libc.so.6
libm.so.6
libnettle.so.8"
  if [[ $sanitized != 1 ]]; then
    expect "the libraries $program links" \
      "$(readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | grep -v '^ld-linux' | sort)" \
      "$linked"
    [[ $(readelf --dyn-syms -W "$binary") == *_chk@* ]] || {
      echo "$program calls no fortified functions" >&2
      exit 1
    }
  fi
  flags=$(readelf -d "$binary" | grep -E '\((FLAGS|FLAGS_1)\)')
  [[ $flags == *BIND_NOW* && $flags == *PIE* ]] || {
    echo "$program is not linked with -z now as a PIE: $flags" >&2
    exit 1
  }
  readelf -lW "$binary" | grep -q GNU_RELRO || { echo "$program has no RELRO segment" >&2; exit 1; }
  [[ $(readelf --dyn-syms -W "$binary") == *__stack_chk_fail* ]] || {
    echo "$program has no stack protection" >&2
    exit 1
  }
  if readelf -SW "$binary" | grep -q ' \.comment '; then
    echo "$program keeps its .comment section" >&2
    exit 1
  fi
done
check_installed "$scratch/root/usr" "$scratch" "$source"
