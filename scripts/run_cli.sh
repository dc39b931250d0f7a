#!/bin/sh
# Sets up a new machine (packages, build) and runs Lumacast's main job the user's way: a stand-in
# TV box starts on this PC's own address and shows its link code; the projection client takes
# that code, turns it back into the box's address, asks the box to accept and projects this
# desktop to it. After the given seconds the box ends the projection itself; the script then
# shows what the box received. Without a display it starts its own Xvfb with a moving desktop.
# Usage: scripts/run_cli.sh [seconds]   (also: scripts/run.sh --cli [seconds])
set -eu
cd "$(dirname "$0")/.."
. scripts/run_helpers.sh
SECONDS_TO_RUN="${1:-10}"
mkdir -p build
if ! scripts/setup.sh --programs build > build/setup.log 2>&1; then
  tail -n 40 build/setup.log
  echo "Set-up or build failed; the whole log is in build/setup.log" >&2
  exit 1
fi
B=build

OUT="${LUMACAST_DEMO_DIR:-$(mktemp -d)}"
mkdir -p "$OUT"
export LUMACAST_LOG_DIR="${LUMACAST_LOG_DIR:-$OUT/log}"
XVFB_PID=""
BOX_PID=""
ANIMATOR_PID=""
cleanup() {
  [ -n "$BOX_PID" ] && kill "$BOX_PID" 2>/dev/null || true
  [ -n "$ANIMATOR_PID" ] && kill "$ANIMATOR_PID" 2>/dev/null || true
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null || true
}
trap cleanup EXIT INT TERM

# The box sits on this PC's own address, the one the PC announces and decodes link codes with,
# so that its code leads back to it.
if BOX_ADDRESS=$($B/tools/code/lumacast-code --local-ip 2>/dev/null); then
  echo "This PC: $BOX_ADDRESS; the stand-in box starts on the same address."
  BY_CODE=1
else
  BOX_ADDRESS=127.0.0.200
  echo "This PC has no address a box could reach (no network interface up): the box starts on"
  echo "$BOX_ADDRESS and is addressed directly (--ip) instead of by its link code."
  BY_CODE=0
fi

if [ -z "${DISPLAY:-}" ]; then
  Xvfb -displayfd 1 -screen 0 1920x1080x24 -nolisten tcp -noreset > "$OUT/display" 2>"$OUT/xvfb.log" &
  XVFB_PID=$!
  for _ in $(seq 50); do [ -s "$OUT/display" ] && break; sleep 0.1; done
  export DISPLAY=":$(cat "$OUT/display")"
  echo "No display: started Xvfb on $DISPLAY, with scrolling text and a moving window on it"
  $B/bench/virtual_camera/lumacast-bench-animator moving --seconds $((SECONDS_TO_RUN + 5)) \
    2> "$OUT/animator.log" &
  ANIMATOR_PID=$!
fi

# The box ends the projection itself after the given seconds and quits a little later.
$B/tools/box/lumacast-box --listen "$BOX_ADDRESS" --headless --stop-after "$SECONDS_TO_RUN" \
  --seconds $((SECONDS_TO_RUN + 15)) --png "$OUT/box.png" > "$OUT/box.jsonl" 2> "$OUT/box.log" &
BOX_PID=$!
CODE=$(wait_for_line "$OUT/box.jsonl" "$BOX_CODE_SED" "$BOX_PID" "$OUT/box.log" \
  "The stand-in box on $BOX_ADDRESS")
echo "The box shows its link code: $CODE"

if [ "$BY_CODE" = 1 ]; then
  echo "Projecting $DISPLAY to the box by its link code: lumacast-cli project $CODE"
  set -- "$CODE"
else
  echo "Projecting $DISPLAY to the box: lumacast-cli project --ip $BOX_ADDRESS"
  set -- --ip "$BOX_ADDRESS"
fi
echo "(the box ends the projection after $SECONDS_TO_RUN s; every callback prints as it comes)"
STATUS=0
$B/tools/cli/lumacast-cli project "$@" --answer-timeout 10 2> "$OUT/cli.log" || STATUS=$?
echo "lumacast-cli ended with status $STATUS (0: accepted and ended normally; see README.md)"

kill "$BOX_PID" 2>/dev/null || true
wait "$BOX_PID" || true
BOX_PID=""
echo "What the box received:"
grep -E '"event":"(start_request|answer|projection_start|stop_sent|projection_end)"' \
  "$OUT/box.jsonl" | sed 's/^/  /'
echo "  heartbeats from the PC: $(grep -c '"event":"heartbeat_in"' "$OUT/box.jsonl" || true)"
echo "  its totals: $(grep -v '"event"' "$OUT/box.jsonl" | grep '"pictures"' | tail -n 1)"
echo "The box's last decoded picture: $OUT/box.png   (logs: $LUMACAST_LOG_DIR)"
exit "$STATUS"
