#!/bin/sh
# Sets up a new machine (packages, build) and runs Lumacast's main job as far as it is built:
# prints this PC's address and link code, then projects this desktop for 10 s to a stand-in box
# on this machine and shows what the box received. Without a display it starts its own Xvfb.
# Usage: scripts/run.sh [seconds]
set -eu
cd "$(dirname "$0")/.."
SECONDS_TO_RUN="${1:-10}"
mkdir -p build
if ! scripts/setup.sh build > build/setup.log 2>&1; then
  tail -n 40 build/setup.log
  echo "Set-up or build failed; the whole log is in build/setup.log" >&2
  exit 1
fi
B=build

if ip=$($B/tools/code/lumacast-code --local-ip 2>/dev/null); then
  echo "This PC: $ip  link code: $($B/tools/code/lumacast-code "$ip")"
else
  echo "This PC has no address a box could reach (no network interface up)."
fi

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

if [ -z "${DISPLAY:-}" ]; then
  Xvfb -displayfd 1 -screen 0 1920x1080x24 -nolisten tcp > "$OUT/display" 2>"$OUT/xvfb.log" &
  XVFB_PID=$!
  for _ in $(seq 50); do [ -s "$OUT/display" ] && break; sleep 0.1; done
  export DISPLAY=":$(cat "$OUT/display")"
  echo "No display: started Xvfb on $DISPLAY, with scrolling text and a moving window on it"
  $B/bench/virtual_camera/lumacast-bench-animator moving --seconds $((SECONDS_TO_RUN + 3)) \
    2> "$OUT/animator.log" &
  ANIMATOR_PID=$!
fi

BOX_ADDRESS=127.0.0.200
$B/tools/box/lumacast-box --listen "$BOX_ADDRESS" --headless --seconds $((SECONDS_TO_RUN + 2)) \
  --png "$OUT/box.png" > "$OUT/box.jsonl" 2> "$OUT/box.log" &
BOX_PID=$!
sleep 1
echo "Projecting $DISPLAY to the stand-in box at $BOX_ADDRESS for $SECONDS_TO_RUN s ..."
$B/tools/cli/lumacast-cli stream --to "$BOX_ADDRESS" --seconds "$SECONDS_TO_RUN" 2> "$OUT/cli.log"
wait "$BOX_PID" || true
BOX_PID=""
echo "The box's totals at the end: $(tail -n 1 "$OUT/box.jsonl")"
echo "The box's last decoded picture: $OUT/box.png   (logs: $LUMACAST_LOG_DIR)"
