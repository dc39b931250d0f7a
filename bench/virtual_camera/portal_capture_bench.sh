#!/bin/bash
# Portal capture benchmark: the sender's CPU per second of desktop when its screen comes through
# the ScreenCast portal and PipeWire (LUMACAST_CAPTURE=portal) against the X11 grab
# (LUMACAST_CAPTURE=x11), on the same pictures: a 1920 x 1080 Xvfb desktop animated by
# lumacast-bench-animator ("moving": scrolling text and a moving window; "static": only a time
# stamp every 2 s), which the stand-in desktop stream (lumacast-pw-producer --x11, padded rows, a
# buffer and a damage rectangle per change) also shows. Both stream with lumacast-cli stream to
# lumacast-box on loopback for RUN_SECONDS. The third contender, "gst", is what people would use
# instead: GStreamer's pipewiresrc into videoconvert and openh264enc (the settings of
# sender_bench.sh) and RTP to loopback, reading a second stand-in stream of the same screen without
# row padding (pipewiresrc ignores the row stride). Runs are interleaved (round 1: moving x11,
# moving portal, moving gst, static x11, ...; then round 2 ...) because the machine changes speed.
#
# Figures per run: the sender's CPU seconds per second (user + sys, from /proc); for the portal
# path the stand-in desktop's own CPU beside it (what a compositor spends on handing out the
# screen); the X server's CPU (the X11 path's grabs are copied by the X server, outside the
# sender; the stand-in desktop's grabs load it on both paths); pictures captured and megapixels
# converted per second. Printed: the median of each and the ratios of the sender's medians.
#
# Usage: bench/virtual_camera/portal_capture_bench.sh [build-dir]
#   env RUN_SECONDS (default 8) per run, ROUNDS (default 3), CURSOR (default drawn: a box that
#   wants the cursor in the video, as old boxes do; channel: a box that draws it from the cursor
#   channel, so the portal path reads the desktop's buffers in place), NO_GST=1 leaves gst out.
# Needs: Xvfb, dbus-daemon, pipewire, wireplumber, python3-dbus (tools/portal/private_session.sh);
# for gst gst-launch-1.0 with pipewiresrc (gstreamer1.0-pipewire) and openh264enc (-plugins-bad),
# installed with apt-get when the script may (set NO_INSTALL=1 to forbid it), else skipped.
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
  if [ "${NO_INSTALL:-0}" != 1 ] && ! gst-inspect-1.0 pipewiresrc > /dev/null 2>&1; then
    as_root=()
    [ "$(id -u)" = 0 ] || as_root=(sudo -n)
    DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq gstreamer1.0-pipewire \
      gstreamer1.0-plugins-bad > /tmp/lumacast_portal_bench_apt.log 2>&1 ||
      echo "could not install GStreamer's pipewiresrc: gst is skipped"
  fi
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

# The unpadded stream of the same screen for GStreamer.
SOURCES="x11 portal"
if [ "${NO_GST:-0}" != 1 ] && gst-inspect-1.0 pipewiresrc > /dev/null 2>&1 && gst-inspect-1.0 openh264enc > /dev/null 2>&1; then
  "$PRODUCER" --x11 --moves-per-second 60 --row-padding 0 --node-file "$WORK/node_unpadded" \
    > /dev/null 2> "$WORK/producer_unpadded.log" &
  UNPADDED_PID=$!
  PIDS+=("$UNPADDED_PID")
  for _ in $(seq 200); do [ -s "$WORK/node_unpadded" ] && break; sleep 0.05; done
  SOURCES="x11 portal gst"
else
  echo "skipping gst: no pipewiresrc or openh264enc"
fi

PORT=28000
# The cursor: drawn into the video (an old box) or sent on the cursor channel (a newer box).
BOX_CURSOR=(--cursor-port 0)
CLI_CURSOR=()
if [ "${CURSOR:-drawn}" = channel ]; then
  BOX_CURSOR=(--cursor-port 37519)
  CLI_CURSOR=(--box-version 1.0.8.20150312)
fi
echo "cursor: ${CURSOR:-drawn}"
# One run: source kind. Appends "source kind sender_cpu_per_s producer_cpu_per_s captured_per_s
# converted_megapixels_per_s xserver_cpu_per_s".
run_one() {
  local source=$1 kind=$2
  PORT=$((PORT + 20))
  "$BOX" --listen 127.0.0.2 --headless --control-port 0 "${BOX_CURSOR[@]}" --port "$PORT" \
    --pc-port $((PORT + 9)) --seconds $((RUN_SECONDS + 6)) > "$WORK/box_${source}_$kind.out" 2>&1 &
  local box=$!
  sleep 0.3
  local cli producer_pid=$PRODUCER_PID
  if [ "$source" = gst ]; then
    producer_pid=$UNPADDED_PID
    timeout $((RUN_SECONDS + 3)) gst-launch-1.0 -q \
      pipewiresrc path="$(cut -d' ' -f2 "$WORK/node_unpadded")" do-timestamp=true ! \
      videoconvert ! openh264enc usage-type=screen rate-control=bitrate bitrate=1600000 \
      max-bitrate=4000000 gop-size=36 multi-thread=1 ! rtph264pay mtu=1400 ! \
      udpsink host=127.0.0.2 port="$PORT" > "$WORK/cli_${source}_$kind.out" 2>&1 &
    cli=$!
  else
    LUMACAST_CAPTURE="$source" "$CLI" stream --to 127.0.0.2 --port "$PORT" "${CLI_CURSOR[@]}" \
      --seconds $((RUN_SECONDS + 3)) > "$WORK/cli_${source}_$kind.out" 2>&1 &
    cli=$!
  fi
  sleep 2  # start-up (the portal's answer, the encoder) is not measured
  local cli0 producer0 cli1 producer1
  local measured=$cli
  # Under timeout, the pipeline is its child.
  [ "$source" = gst ] && measured=$(pgrep -P "$cli" | head -1)
  local xserver0 xserver1
  cli0=$(cpu_ticks "$measured")
  producer0=$(cpu_ticks "$producer_pid")
  xserver0=$(cpu_ticks "$XVFB")
  sleep "$RUN_SECONDS"
  cli1=$(cpu_ticks "$measured")
  producer1=$(cpu_ticks "$producer_pid")
  xserver1=$(cpu_ticks "$XVFB")
  wait "$cli"
  kill "$box" 2>/dev/null
  wait "$box" 2>/dev/null
  local producer_cpu=0
  [ "$source" != x11 ] && producer_cpu=$((producer1 - producer0))
  local captured converted
  captured=$(grep -o '"captured":[0-9]*' "$WORK/cli_${source}_$kind.out" | tail -1 | cut -d: -f2)
  converted=$(grep -o '"converted_kpx":[0-9]*' "$WORK/cli_${source}_$kind.out" | tail -1 |
              cut -d: -f2)
  python3 -c "print('$source $kind %.3f %.3f %.1f %.1f %.3f' % (($cli1 - $cli0) / $CLK_TCK / $RUN_SECONDS, $producer_cpu / $CLK_TCK / $RUN_SECONDS, ${captured:-0} / ($RUN_SECONDS + 3), ${converted:-0} / 1000 / ($RUN_SECONDS + 3), ($xserver1 - $xserver0) / $CLK_TCK / $RUN_SECONDS))" \
    | tee -a "$RESULTS"
}

for round in $(seq "$ROUNDS"); do
  for kind in moving static; do
    animate "$kind"
    for source in $SOURCES; do run_one "$source" "$kind"; done
  done
done

python3 - "$RESULTS" <<'EOF'
import statistics, sys
rows = [line.split() for line in open(sys.argv[1]) if line.strip()]
def median(source, kind, column):
    values = [float(r[column]) for r in rows if r[0] == source and r[1] == kind]
    return statistics.median(values) if values else float("nan")
print("\n| desktop | sender CPU s/s: x11 / portal / gst | portal / x11 | gst / x11 "
      "| stand-in desktop CPU s/s: portal / gst | pictures/s: x11 / portal "
      "| converted Mpx/s: x11 / portal | X server CPU s/s: x11 / portal |")
print("|---|---|---|---|---|---|---|---|")
ratios = []
for kind in ("moving", "static"):
    x11, portal, gst = (median(s, kind, 2) for s in ("x11", "portal", "gst"))
    print(f"| {kind} | {x11:.3f} / {portal:.3f} / {gst:.3f} | {portal / x11:.2f} | {gst / x11:.2f} "
          f"| {median('portal', kind, 3):.3f} / {median('gst', kind, 3):.3f} "
          f"| {median('x11', kind, 4):.1f} / {median('portal', kind, 4):.1f} "
          f"| {median('x11', kind, 5):.1f} / {median('portal', kind, 5):.1f} "
          f"| {median('x11', kind, 6):.3f} / {median('portal', kind, 6):.3f} |")
    ratios.append(f"{kind} {portal / x11:.2f}, gst {gst / x11:.2f}")
print("\nsender CPU against x11 (medians): portal " + "; ".join(ratios))
# The machine's speed drifts between rounds, and the moving desktop's picture rate with it: the
# ratio within each round, and the CPU per picture, say more than the medians alone.
def column(source, kind, index):
    return [float(r[index]) for r in rows if r[0] == source and r[1] == kind]
x11, portal = column("x11", "moving", 2), column("portal", "moving", 2)
paired = [p / x for p, x in zip(portal, x11) if x > 0]
per_picture = {s: [c / f * 1000 for c, f in zip(column(s, "moving", 2), column(s, "moving", 4)) if f > 0]
               for s in ("x11", "portal")}
if paired:
    print(f"moving, portal / x11 within each round: median {statistics.median(paired):.2f} "
          f"(rounds: {', '.join(f'{v:.2f}' for v in paired)}); sender CPU ms per picture: "
          f"x11 {statistics.median(per_picture['x11']):.1f}, portal {statistics.median(per_picture['portal']):.1f}")
EOF
