#!/bin/sh
# Loss recovery end to end: runs the lossy projection test (the real sender on a moving Xvfb
# desktop, the stand-in box behind a relay with 5, 10 and 20 % loss both ways, jitter and
# reordering, then no loss) and prints its figures: share of pictures shown, longest time
# without a new picture, the encoder's frame rate and how long it takes to come back.
#
# Usage: bench/e2e/lossy_projection_bench.sh [build-dir]
# Targets: at 5 % loss at least 99 % of the pictures shown and nothing frozen above 500 ms; at
# 20 % the ladder steps down; after the loss ends the frame rate comes back. How fast is set by
# the encoder's gate and ladder: the report still carrying the last loss steps down once more,
# the gate then holds for 5 s, the ladder's high-loss count lets the third step-up attempt
# through, and the ladder climbs one rung a second (8, 11, 14, 16, 18): about 12 s. The relay
# jitters every leg by up to 20 ms and lets 2 % of the datagrams overtake others while the loss
# lasts; when the loss ends the path heals (jitter only).
set -eu
cd "$(dirname "$0")/../.."
BUILD="${1:-build}"
TEST="$BUILD/tests/e2e/lossy_projection_test"
[ -x "$TEST" ] || { echo "missing $TEST: build lossy_projection_test" >&2; exit 1; }
if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
"$TEST" 2>/dev/null | grep -E '^(no loss|5 % loss|10 % loss|20 % loss|loss ended|full frame rate)' ||
  { echo "the lossy projection run failed"; exit 1; }
