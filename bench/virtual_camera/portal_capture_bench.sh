#!/bin/bash
# Portal capture benchmark: the sender's CPU per second of desktop when its screen comes through
# the ScreenCast portal and PipeWire (LUMACAST_CAPTURE=portal) against the X11 grab
# (LUMACAST_CAPTURE=x11), on the same pictures: a 1920 x 1080 Xvfb desktop animated by
# lumacast-bench-animator ("moving": scrolling text and a moving window; "static": only a time
# stamp every 2 s), which the stand-in desktop stream (lumacast-pw-producer --x11, padded rows, a
# buffer and a damage rectangle per change) also shows. Both stream with lumacast-cli stream to
# lumacast-box on loopback for RUN_SECONDS; runs are interleaved (round 1: moving x11, moving
# portal, static x11, static portal; then round 2 ...) because the machine changes speed.
#
# Figures per run: the sender's CPU seconds per second (user + sys, from /proc), and for the portal
# path the stand-in desktop's own CPU beside it (what a compositor spends on copying out the
# screen, as the X server does for the X11 grab). Printed: the median of each and the ratio
# portal / x11 of the sender's medians.
#
# Usage: bench/virtual_camera/portal_capture_bench.sh [build-dir]
#   env RUN_SECONDS (default 8) per run, ROUNDS (default 3).
# Needs: Xvfb, dbus-daemon, pipewire, wireplumber, python3-dbus (tools/portal/private_session.sh).
set -u
cd "$(dirname "$0")/../.."
BUILD="${1:-build}"
RUN_SECONDS="${RUN_SECONDS:-8}"
ROUNDS="${ROUNDS:-3}"
CLI="$BUILD/tools/cli/lumacast-cli"
BOX="$BUILD/tools/box/lumacast-box"
PRODUCER="$BUILD/tools/pipewire_producer/lumacast-pw-producer"
ANIMATOR="$BUILD/bench/virtual_camera/lumacast-bench-animator"
for tool in "$CLI" "$BOX" "$PRODUCER" "$ANIMATOR"; do
  [ -x "$tool" ] || { echo "missing $tool: build lumacast-cli lumacast-box lumacast-pw-producer lumacast-bench-animator" >&2; exit 1; }
done

# The measuring part runs inside a private desktop session (own bus, PipeWire, WirePlumber).
if [ -z "${LUMACAST_SESSION_DIR:-}" ]; then
  exec tools/portal/private_session.sh "$0" "$BUILD"
fi

WORK="$LUMACAST_SESSION_DIR/bench"
mkdir -p "$WORK"
export LUMACAST_LOG_DIR="$WORK/log"
RESULTS="$WORK/results.txt"
PIDS=()
cleanup() {  # newest first, so the X server goes last
  for ((i = ${#PIDS[@]} - 1; i >= 0; i--)); do kill "${PIDS[i]}" 2>/dev/null; done
  wait 2>/dev/null
} 2>/dev/null
trap cleanup EXIT

for n in $(seq 200 239); do
  [ -e "/tmp/.X$n-lock" ] && continue
  Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp -noreset > "$WORK/xvfb.log" 2>&1 &
  XVFB=$!
  sleep 1
  kill -0 "$XVFB" 2>/dev/null && break
done
PIDS+=("$XVFB")
export DISPLAY=":$n"
echo "X server $DISPLAY, runs of $RUN_SECONDS s, $ROUNDS rounds"

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat" 2>/dev/null || echo 0; }
CLK_TCK="$(getconf CLK_TCK)"

ANIMATOR_PID=""
animate() {  # moving|static
  [ -n "$ANIMATOR_PID" ] && kill "$ANIMATOR_PID" 2>/dev/null && wait "$ANIMATOR_PID" 2>/dev/null
  "$ANIMATOR" "$1" > "$WORK/animator.log" 2>&1 & ANIMATOR_PID=$!
  PIDS+=("$ANIMATOR_PID")
  sleep 0.5
}

# The stand-in desktop stream of the X screen and the stand-in portal handing it out.
"$PRODUCER" --x11 --moves-per-second 60 --row-padding 64 --node-file "$WORK/node" \
  > "$WORK/producer.out" 2> "$WORK/producer.log" &
PRODUCER_PID=$!
PIDS+=("$PRODUCER_PID")
for _ in $(seq 200); do [ -s "$WORK/node" ] && break; sleep 0.05; done
/usr/bin/python3 tools/portal/lumacast-stand-in-portal --node-file "$WORK/node" \
  > "$WORK/portal.out" 2> "$WORK/portal.log" &
PIDS+=("$!")
for _ in $(seq 200); do grep -q ready "$WORK/portal.out" 2>/dev/null && break; sleep 0.05; done
grep -q ready "$WORK/portal.out" || { echo "the stand-in portal did not start" >&2; exit 1; }

PORT=28000
# One run: source kind. Appends "source kind sender_cpu_per_s producer_cpu_per_s captured_per_s".
run_one() {
  local source=$1 kind=$2
  PORT=$((PORT + 20))
  "$BOX" --listen 127.0.0.2 --headless --control-port 0 --cursor-port 0 --port "$PORT" \
    --pc-port $((PORT + 9)) --seconds $((RUN_SECONDS + 6)) > "$WORK/box_${source}_$kind.out" 2>&1 &
  local box=$!
  sleep 0.3
  LUMACAST_CAPTURE="$source" "$CLI" stream --to 127.0.0.2 --port "$PORT" \
    --seconds $((RUN_SECONDS + 3)) > "$WORK/cli_${source}_$kind.out" 2>&1 &
  local cli=$!
  sleep 2  # start-up (the portal's answer, the encoder) is not measured
  local cli0 producer0 cli1 producer1
  cli0=$(cpu_ticks "$cli")
  producer0=$(cpu_ticks "$PRODUCER_PID")
  sleep "$RUN_SECONDS"
  cli1=$(cpu_ticks "$cli")
  producer1=$(cpu_ticks "$PRODUCER_PID")
  wait "$cli"
  kill "$box" 2>/dev/null
  wait "$box" 2>/dev/null
  local producer_cpu=0
  [ "$source" = portal ] && producer_cpu=$((producer1 - producer0))
  local captured
  captured=$(grep -o '"captured":[0-9]*' "$WORK/cli_${source}_$kind.out" | tail -1 | cut -d: -f2)
  python3 -c "print('$source $kind %.3f %.3f %.1f' % (($cli1 - $cli0) / $CLK_TCK / $RUN_SECONDS, $producer_cpu / $CLK_TCK / $RUN_SECONDS, ${captured:-0} / ($RUN_SECONDS + 3)))" \
    | tee -a "$RESULTS"
}

for round in $(seq "$ROUNDS"); do
  for kind in moving static; do
    animate "$kind"
    for source in x11 portal; do run_one "$source" "$kind"; done
  done
done

python3 - "$RESULTS" <<'EOF'
import statistics, sys
rows = [line.split() for line in open(sys.argv[1]) if line.strip()]
print("\n| desktop | x11: sender CPU s/s | portal: sender CPU s/s | portal / x11 | stand-in desktop CPU s/s (portal) | pictures/s x11 / portal |")
print("|---|---|---|---|---|---|")
ratios = []
for kind in ("moving", "static"):
    x11 = [float(r[2]) for r in rows if r[0] == "x11" and r[1] == kind]
    portal = [float(r[2]) for r in rows if r[0] == "portal" and r[1] == kind]
    producer = [float(r[3]) for r in rows if r[0] == "portal" and r[1] == kind]
    pictures = [statistics.median([float(r[4]) for r in rows if r[0] == s and r[1] == kind])
                for s in ("x11", "portal")]
    if not x11 or not portal:
        continue
    mx, mp = statistics.median(x11), statistics.median(portal)
    ratio = mp / mx if mx > 0 else float("nan")
    print(f"| {kind} | {mx:.3f} | {mp:.3f} | {ratio:.2f} | {statistics.median(producer):.3f} "
          f"| {pictures[0]:.1f} / {pictures[1]:.1f} |")
    ratios.append(f"{kind} {ratio:.2f}")
print("\nsender CPU, portal / x11 (medians): " + ", ".join(ratios))
EOF
