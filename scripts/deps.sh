#!/usr/bin/env bash
# Installs the Debian packages the build needs. Idempotent: apt runs only when
# something is missing. Works as root or through sudo.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config lld ccache clang libclang-rt-14-dev
  libgtest-dev libgmock-dev
  libyajl-dev libutfcpp-dev libeigen3-dev libzip-dev zlib1g-dev
  libjpeg-dev libpng-dev libtiff-dev
  libprotobuf-dev protobuf-compiler libjsoncpp-dev libtbb-dev libdivide-dev
  qtbase5-dev libsane-dev
  libfreetype-dev fonts-dejavu-core
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
