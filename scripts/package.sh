#!/bin/sh
# Builds Lumacast's Debian packages into BUILD_DIR/packages/: lumacast_<version>_amd64.deb (the
# application, lumacast-cli, lumacast-code) and lumacast-box_<version>_amd64.deb (the receiver).
# Installs what it needs with apt-get first (scripts/setup.sh), then builds the packaged programs
# only, not the tests and benchmarks. Install the result with
#   sudo apt-get install ./BUILD_DIR/packages/*.deb
# Usage: scripts/package.sh [BUILD_DIR]   (default: build)
set -eu
cd "$(dirname "$0")/.."
BUILD_DIR="${1:-build}"
scripts/setup.sh --packaging "$BUILD_DIR"
rm -rf "$BUILD_DIR/packages"
(cd "$BUILD_DIR" && cpack -G DEB)
ls -1 "$BUILD_DIR"/packages/*.deb
