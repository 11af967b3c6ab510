#!/usr/bin/env bash
# Builds the Debian package from the build, checks its name, its control
# fields and its files, extracts it into a temporary root and runs the
# program from there.
# Usage: package_test.sh BUILD_DIR SOURCE_DIR CPACK
set -euo pipefail
build=$1 source=$2 cpack=$3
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
# grep reads the whole listing: one that stopped at the match would break
# dpkg-deb's pipe, which pipefail reports as a failure.
dpkg-deb -c "$deb" | grep ' ./usr/share/doc/kelmora/copyright$' >/dev/null || {
  echo "no copyright file in the package" >&2
  exit 1
}
dpkg-deb -x "$deb" "$scratch/root"
check_installed "$scratch/root/usr" "$scratch" "$source"
