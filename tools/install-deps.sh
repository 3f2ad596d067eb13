#!/usr/bin/env bash
# Installs the Debian 12 packages of one use, with what that use builds on:
#   run   build and start the emulator (./run.sh)
#   test  build and run every test and benchmark (./test.sh)
#   fuzz  build the libFuzzer targets (clang)
# Does nothing when they are all present already.
set -euo pipefail
RUN=(
  build-essential cmake ninja-build pkg-config python3
  qt6-base-dev qt6-image-formats-plugins libqt6svg6 qt6-svg-dev qt6-qpa-plugins
  portaudio19-dev libsndfile1-dev libmpg123-dev libsamplerate0-dev libzip-dev libespeak-ng-dev zlib1g-dev
  fonts-dejavu-core xdg-utils
)
TEST=(libgtest-dev libgmock-dev libbenchmark-dev unzip unrtf poppler-utils python3-jsonschema)
FUZZ=(clang libclang-rt-dev)
case "${1:-}" in
  run) PKGS=("${RUN[@]}") ;;
  test) PKGS=("${RUN[@]}" "${TEST[@]}") ;;
  fuzz) PKGS=("${RUN[@]}" "${FUZZ[@]}") ;;
  *) echo "usage: $0 run|test|fuzz" >&2; exit 2 ;;
esac
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "Installing: ${missing[*]}"
$SUDO apt-get update -q
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
