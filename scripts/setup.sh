#!/bin/sh
# Installs every Debian package Lumacast needs to build, run, test and package, then builds.
# Usage: scripts/setup.sh [build-dir]               the whole build, tests and benchmarks too
#                                                   (default build-dir: build)
#        scripts/setup.sh --programs [build-dir]    only the programs scripts/run.sh runs
#        scripts/setup.sh --packaging [build-dir]   only the packaged programs, installed under
#                                                   /usr (for scripts/package.sh)
#        scripts/setup.sh --fuzz                    only the fuzzing tool chain, for scripts/fuzz.sh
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
  iproute2 nftables ccache dpkg-dev file
  libreoffice-impress-nogui poppler-utils
  libsystemd-dev libpipewire-0.3-dev libspa-0.2-dev
  dbus-daemon pipewire pipewire-bin wireplumber python3-dbus python3-gi weston qt6-wayland"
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

# Targets to build (empty: all) and settings for the configuration.
TARGETS=""
EXTRA=""
case "${1:-}" in
  --programs)
    TARGETS="lumacast lumacast-box lumacast-code lumacast-cli lumacast-docservice
      lumacast-bench-animator"
    shift ;;
  --packaging)
    TARGETS="lumacast lumacast-cli lumacast-code lumacast-box"
    EXTRA="-DCMAKE_INSTALL_PREFIX=/usr"
    shift ;;
esac
BUILD_DIR="${1:-build}"
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $EXTRA
cmake --build "$BUILD_DIR" -j "$(nproc)" ${TARGETS:+--target $TARGETS}
