# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by the scripts: installs the Debian packages given that are missing.
install_missing() {
  local missing=() package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
      missing+=("$package")
  done
  ((${#missing[@]})) || return 0
  echo "installing: ${missing[*]}"
  local sudo=()
  [[ $(id -u) -eq 0 ]] || sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}"
}

# The libraries the programs open when a run needs one (terminfo, the
# container libraries, libyara for YARA rules; libarchive brings the
# compression libraries): a run on a container, and the tests, need them
# installed.
library_packages=(libtinfo6 libvhdi1 libvmdk1 libbfio1 libewf2 libarchive13 zlib1g
  libyara9)
# The build uses only the libraries' headers, from their -dev packages.
build_packages=(cmake g++ ninja-build libncurses-dev nlohmann-json3-dev
  libvhdi-dev libvmdk-dev libewf-dev libbfio-dev libarchive-dev zlib1g-dev
  pkg-config nettle-dev libyara-dev
  "${library_packages[@]}")

# The tools the tests make container images with.
fixture_packages=(qemu-utils ewf-tools zip p7zip-full xz-utils bzip2 gzip tar)

# What the tests read kelmora-audit's outputs with: the HTML page in a headless
# browser, the JSON Lines with jq.
test_packages=(chromium jq)

# Builds libFuzzer targets with clang under the sanitizers: build dir, targets...
build_fuzz_targets() {
  local dir=$1
  shift
  CXX=clang++ cmake -S . -B "$dir" -G Ninja -DKELMORA_FUZZ=ON -DKELMORA_TESTS=OFF \
    -DKELMORA_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$dir" -j "$(nproc)" --target "$@"
}
