#!/bin/sh
# Installs every Debian package Lumacast needs to build, run and test, then builds.
# Usage: scripts/setup.sh [build-dir]   (default: build)
#        scripts/setup.sh --fuzz          (only the fuzzing tool chain, for scripts/fuzz.sh)
set -eu
cd "$(dirname "$0")/.."

PACKAGES="build-essential cmake pkg-config ninja-build
  qt6-base-dev qt6-tools-dev qt6-l10n-tools qt6-tools-dev-tools
  qt6-webengine-dev qt6-httpserver-dev qt6-websockets-dev
  libprotobuf-dev protobuf-compiler
  libopenh264-dev libyuv-dev zlib1g-dev libpng-dev
  libx11-dev libxext-dev libxfixes-dev libxrandr-dev libxss-dev libxdamage-dev libxi-dev libxtst-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth x11-xserver-utils fonts-noto-cjk
  iproute2 nftables ccache
  libreoffice-impress-nogui poppler-utils"
# clang's libFuzzer and sanitizer runtimes; the main build does not use them.
FUZZ_PACKAGES="clang libclang-rt-14-dev"
if [ "${1:-}" = "--fuzz" ]; then PACKAGES="$FUZZ_PACKAGES"; fi

missing=""
for p in $PACKAGES; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends $missing
fi

[ "${1:-}" = "--fuzz" ] && exit 0

BUILD_DIR="${1:-build}"
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$BUILD_DIR" -j "$(nproc)"
