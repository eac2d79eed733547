#!/usr/bin/env bash
# Installs everything the build, the client and the tests need on Debian 12.
#   --fuzz  also clang and its libFuzzer runtime, for scripts/fuzz.sh
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git ccache
  qtbase5-dev qtbase5-dev-tools libqt5svg5-dev qt5-image-formats-plugins
  libssl-dev openssl libquazip1-qt5-dev zlib1g-dev
  libcpp-httplib-dev libsqlite3-dev
  libgtest-dev libbenchmark-dev
  xvfb xauth imagemagick zip unzip librsvg2-bin libxcb1-dev libxcb-damage0-dev
  fonts-liberation fonts-crosextra-carlito fontconfig
  iputils-ping
  strongswan-charon strongswan-swanctl libstrongswan-standard-plugins
  libstrongswan-extra-plugins libcharon-extra-plugins iproute2
)
if [ "${1:-}" = --fuzz ]; then
  packages+=(clang libclang-rt-14-dev)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
if [ "$(id -u)" -ne 0 ]; then as_root=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
