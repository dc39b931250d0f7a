#!/bin/sh
# The soak for a long time (default one hour; not part of CI), two runs side by side in
# processes of their own:
# - desktop: projections started, shown by a stand-in box for a while and stopped, one after the
#   other through the media sender; resident memory, threads and file descriptors every 20
#   projections, and a check that the last figures match those after the 20th (memory within 5 %);
# - document: document projections started and ended through the main window against the
#   stand-in box and document services; the same figures every 20 starts, and a check that one
#   web page and one renderer process are left at the end (needs root for its network namespace).
#
# Usage: scripts/soak.sh [seconds (default 3600)] [hold ms per projection (default 2000)]
#   [build-dir (default build)]
set -eu
cd "$(dirname "$0")/.."
BUILD="${3:-build}"
DESKTOP="$BUILD/tests/soak/desktop_projection_soak_test"
DOCUMENT="$BUILD/tests/soak/document_projection_soak_test"
for test in "$DESKTOP" "$DOCUMENT"; do
  [ -x "$test" ] || cmake --build "$BUILD" --target "$(basename "$test")"
done
export LUMACAST_LOG_DIR="${LUMACAST_LOG_DIR:-$(mktemp -d)}"
export LUMACAST_SOAK_SECONDS="${1:-3600}"
[ "$(id -u)" = 0 ] && export QTWEBENGINE_DISABLE_SANDBOX=1
FIGURES='^(projection|after|document start|from start|exit status|\[ *(OK|FAILED|PASSED|SKIPPED) *\])'
OUT="$(mktemp -d)"

# Runs a soak test, keeping its figures (prefixed with `name`) in $OUT/name and on the output.
run() {
  name="$1"
  shift
  ( "$@" 2>/dev/null; echo "exit status $?" ) | grep --line-buffered -E "$FIGURES" |
    sed -u "s/^/$name: /" | tee "$OUT/$name"
}

run desktop env LUMACAST_SOAK_HOLD_MS="${2:-2000}" "$DESKTOP" &
run document "$DOCUMENT" &
wait
grep -q "exit status 0" "$OUT/desktop" && grep -q "exit status 0" "$OUT/document"
