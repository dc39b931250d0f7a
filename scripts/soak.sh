#!/bin/sh
# The desktop projection soak for a long time (default one hour; not part of CI): projections
# started, shown by a stand-in box for a while and stopped, one after the other, in one process;
# prints resident memory, threads and file descriptors every 20 projections and checks that the
# last figures match those after the 20th (memory within 5 %).
#
# Usage: scripts/soak.sh [seconds (default 3600)] [hold ms per projection (default 2000)]
#   [build-dir (default build)]
set -eu
cd "$(dirname "$0")/.."
BUILD="${3:-build}"
TEST="$BUILD/tests/soak/desktop_projection_soak_test"
[ -x "$TEST" ] || cmake --build "$BUILD" --target desktop_projection_soak_test
export LUMACAST_LOG_DIR="${LUMACAST_LOG_DIR:-$(mktemp -d)}"
LUMACAST_SOAK_SECONDS="${1:-3600}" LUMACAST_SOAK_HOLD_MS="${2:-2000}" "$TEST" 2>/dev/null |
  grep -E '^(projection|after|\[ *(OK|FAILED|PASSED) *\])'
