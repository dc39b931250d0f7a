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
if ! ctest --output-on-failure -j "$(nproc)" --timeout 600; then
  # The verdict stands; running the failed tests again, alone, tells a fault from a test that
  # only fails beside others, and puts their output at the end of the log.
  echo "=== the failed tests again, one at a time ==="
  ctest --rerun-failed --output-on-failure --timeout 600 || true
  exit 1
fi
