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

build_packages=(cmake g++ ninja-build pkg-config libncurses-dev)

# Builds libFuzzer targets with clang under the sanitizers: build dir, targets...
build_fuzz_targets() {
  local dir=$1
  shift
  CXX=clang++ cmake -S . -B "$dir" -G Ninja -DKELMORA_FUZZ=ON -DKELMORA_TESTS=OFF \
    -DKELMORA_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$dir" -j "$(nproc)" --target "$@"
}
