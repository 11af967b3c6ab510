#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian package twice from the same source, in two clean build
# folders of different names and depths, as a packager would (their own
# maintainer, home page and bug address; SOURCE_DATE_EPOCH unset), and
# compares the two .deb files byte for byte. Then checks that every time in
# the package is that of the last commit (a source tree outside git takes
# the changelog's), that the packager's values reach the control fields and
# --help, that the changelog has an entry for the release, and, when lintian
# is installed, that it reports no error, warning or pedantic tag.
# Usage: reproducible_test.sh SOURCE_DIR CMAKE CPACK GENERATOR
set -euo pipefail
source=$1 cmake=$2 cpack=$3 generator=$4
source "$source/packaging/run_installed.sh"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
unset SOURCE_DATE_EPOCH

maintainer="Pat Packager <pat@packagers.example>"
homepage="https://packagers.example/kelmora/"
bugs="kelmora-bugs@packagers.example"
# The builds share the machine with the other tests.
jobs=$(nproc)
((jobs <= 8)) || jobs=8

# Configures, builds and packages the source in the folder; gives the .deb.
build_package() {
  local dir=$1 log=$scratch/build.log
  {
    "$cmake" -S "$source" -B "$dir" -G "$generator" -DKELMORA_TESTS=OFF \
      -DKELMORA_MAINTAINER="$maintainer" -DKELMORA_HOMEPAGE="$homepage" \
      -DKELMORA_BUG_REPORT="$bugs" &&
      "$cmake" --build "$dir" -j "$jobs" &&
      (cd "$dir" && "$cpack" -G DEB -B "$dir/package")
  } >"$log" 2>&1 || {
    cat "$log" >&2
    exit 1
  }
  ls "$dir"/package/kelmora_*.deb
}
first=$(build_package "$scratch/one")
second=$(build_package "$scratch/a/second/build-folder")
[[ $(basename "$first") == "$(basename "$second")" ]] || {
  echo "the two builds name their packages $first and $second" >&2
  exit 1
}
cmp "$first" "$second" || {
  echo "two builds of the same source give different packages:" >&2
  diff <(dpkg-deb -c "$first") <(dpkg-deb -c "$second") >&2 || true
  exit 1
}
deb=$first
version=$(sed -n 's/.*kReleaseVersion = "\(.*\)";/\1/p' \
  "$scratch/one/generated/platform/host/version.h")

# Every file, directory and archive member carries the time of the last
# commit (of the changelog's latest entry outside git).
epoch=$(git -C "$source" log -1 --format=%ct 2>/dev/null) ||
  epoch=$(dpkg-parsechangelog -l "$source/packaging/changelog" -S Timestamp)
stamp=$(date -u -d "@$epoch" '+%Y-%m-%d %H:%M:%S')
for tarfile in --ctrl-tarfile --fsys-tarfile; do
  expect "the times in the package's $tarfile" \
    "$(dpkg-deb "$tarfile" "$deb" | TZ=UTC tar -tv --full-time | awk '{print $4, $5}' | sort -u)" \
    "$stamp"
done
expect "the times of the package's members" \
  "$(TZ=UTC ar tv "$deb" | awk '{print $4, $5, $6, $7}' | sort -u)" \
  "$(date -u -d "@$epoch" '+%b %-d %H:%M %Y')"

dpkg-deb -x "$deb" "$scratch/root"
root=$scratch/root/usr
# Compressed without a name or a time in the gzip header (flags and time 0).
for gz in share/man/man1/kelmora.1.gz share/man/man1/kelmora-record.1.gz \
  share/man/man1/kelmora-audit.1.gz share/doc/kelmora/changelog.gz; do
  expect "the gzip header of $gz" "$(od -An -tx1 -j3 -N5 "$root/$gz" | tr -d ' \n')" 0000000000
done
expect "the date of the manual page" \
  "$(zcat "$root/share/man/man1/kelmora.1.gz" | sed -n 's/^\.TH KELMORA 1 \([^ ]*\) .*/\1/p')" \
  "$(date -u -d "@$epoch" +%F)"

expect "the package's maintainer" "$(dpkg-deb -f "$deb" Maintainer)" "$maintainer"
expect "the package's home page" "$(dpkg-deb -f "$deb" Homepage)" "$homepage"
for program in kelmora kelmora-record kelmora-audit; do
  expect "the end of $program --help" "$("$root/bin/$program" --help | tail -n 2)" \
    "Report bugs to: $bugs
kelmora home page: <$homepage>"
done

# A source tree outside git takes the time of the changelog's latest entry.
mkdir "$scratch/tarball"
if git -C "$source" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git -C "$source" ls-files -co --exclude-standard | tar -C "$source" -cf - -T - |
    tar -C "$scratch/tarball" -xf -
else
  tar -C "$source" --exclude=./build -cf - . | tar -C "$scratch/tarball" -xf -
fi
GIT_CEILING_DIRECTORIES=$scratch "$cmake" -S "$scratch/tarball" -B "$scratch/tarball-build" \
  -G "$generator" -DKELMORA_TESTS=OFF >"$scratch/build.log" 2>&1 || {
  cat "$scratch/build.log" >&2
  exit 1
}
expect "the time of a source tree outside git" \
  "$(sed -n 's/.*set(ENV{SOURCE_DATE_EPOCH} "\(.*\)")/\1/p' \
    "$scratch/tarball-build/packaging/cpack_options.cmake")" \
  "$(dpkg-parsechangelog -l "$source/packaging/changelog" -S Timestamp)"

zcat "$root/share/doc/kelmora/changelog.gz" >"$scratch/changelog"
expect "the changelog's latest entry" "$(dpkg-parsechangelog -l "$scratch/changelog" -S Version)" \
  "$version"

if command -v lintian >/dev/null; then
  # lintian warns on standard error when run as root; only its tags count.
  lintian --pedantic --fail-on error,warning,pedantic "$deb" \
    >"$scratch/lintian.out" 2>"$scratch/lintian.err" || {
    echo "lintian on $(basename "$deb"):" >&2
    cat "$scratch/lintian.out" "$scratch/lintian.err" >&2
    exit 1
  }
  [[ ! -s $scratch/lintian.out ]] || {
    cat "$scratch/lintian.out" >&2
    exit 1
  }
else
  echo "lintian is not installed: the package is not linted"
fi
