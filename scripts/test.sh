#!/bin/sh
# Sets up a new machine (packages, build) and runs the whole test suite.
# Usage: scripts/test.sh [build-dir]   (default: build)
set -eu
cd "$(dirname "$0")/.."
BUILD_DIR="${1:-build}"
scripts/setup.sh "$BUILD_DIR"
# WebEngine refuses to start as root without this; only then is it set.
if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
export LUMACAST_LOG_DIR="${LUMACAST_LOG_DIR:-$(mktemp -d)}"
cd "$BUILD_DIR"
ctest --output-on-failure -j "$(nproc)" --timeout 600
