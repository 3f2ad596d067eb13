#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the tests and the emulator need.
# Does nothing when they are all present already.
set -euo pipefail
PKGS=(
  build-essential cmake ninja-build pkg-config python3 clang
  qt6-base-dev qt6-image-formats-plugins libqt6svg6 qt6-svg-dev qt6-qpa-plugins
  portaudio19-dev libsndfile1-dev libzip-dev libespeak-ng-dev zlib1g-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth espeak-ng sox fonts-dejavu-core unzip xdg-utils
)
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
