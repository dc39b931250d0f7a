#!/bin/bash
# Sender benchmark: Lumacast's sender (lumacast-cli stream to the stand-in box) against the
# GStreamer/OpenH264 pipeline and ffmpeg/x264 that people would use instead, and against the floor
# (OpenH264 alone on pictures recorded from the same screen).
#
# Usage: bench/virtual_camera/sender_bench.sh [build-dir]
#   env RUN_SECONDS (default 12) per run, ROUNDS (default 3) interleaved rounds per desktop kind.
# Needs: Xvfb, python3; for the contenders gst-launch-1.0 with gstreamer1.0-plugins-good,
# -plugins-bad (openh264enc) and -libav (avdec_h264, also the contenders' receiver), and ffmpeg.
# Missing contenders are installed with apt-get when the script may (root, or sudo without a
# password; set NO_INSTALL=1 to forbid it); a contender still missing is skipped and named.
#
# Every run projects the same 1920 x 1080 Xvfb desktop (animated by lumacast-bench-animator:
# scrolling text, a moving window, a millisecond time stamp; or a static scene) to a receiver on
# loopback for RUN_SECONDS and records, for the sender process: CPU seconds per second (user +
# sys), the X server's CPU share, CPU per received picture, pictures per second, bitrate, peak
# memory (VmHWM), and the screen-to-decoded time (median and 95th percentile; moving desktop
# only). Contenders run interleaved (gst, ours, ffmpeg, gst, ours, ...) because the machine
# switches speed states; the floor runs on each desktop before and after its contenders, also as
# the speed probe.
set -u
cd "$(dirname "$0")/../.."
BUILD="${1:-build}"
RUN_SECONDS="${RUN_SECONDS:-12}"
ROUNDS="${ROUNDS:-3}"
CLI="$BUILD/tools/cli/lumacast-cli"
PROBE="$BUILD/bench/virtual_camera/lumacast-bench-probe"
ANIMATOR="$BUILD/bench/virtual_camera/lumacast-bench-animator"
FLOOR="$BUILD/bench/virtual_camera/sender_floor_bench"
for tool in "$CLI" "$PROBE" "$ANIMATOR" "$FLOOR"; do
  [ -x "$tool" ] || { echo "missing $tool: build lumacast-cli lumacast-bench-probe lumacast-bench-animator sender_floor_bench" >&2; exit 1; }
done

# --- the contenders ------------------------------------------------------------------------------
CONTENDER_PACKAGES="gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  gstreamer1.0-plugins-bad gstreamer1.0-libav ffmpeg"
contenders_present() {
  command -v gst-launch-1.0 > /dev/null && command -v ffmpeg > /dev/null || return 1
  local element
  for element in ximagesrc openh264enc rtph264pay udpsink udpsrc rtph264depay avdec_h264 videoconvert; do
    gst-inspect-1.0 "$element" > /dev/null 2>&1 || return 1
  done
}
if [ "${NO_INSTALL:-0}" != 1 ] && ! contenders_present; then
  as_root=()
  [ "$(id -u)" = 0 ] || as_root=(sudo -n)
  echo "installing the contenders: $(echo $CONTENDER_PACKAGES)"
  # shellcheck disable=SC2086
  if ! { "${as_root[@]}" apt-get update -qq &&
         DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq $CONTENDER_PACKAGES; } \
       > /tmp/lumacast_sender_bench_apt.log 2>&1; then
    echo "could not install them (see /tmp/lumacast_sender_bench_apt.log); missing ones are skipped"
  fi
fi

WORK="$(mktemp -d /tmp/lumacast_sender_bench.XXXXXX)"
RESULTS="$WORK/results.jsonl"
export LUMACAST_LOG_DIR="$WORK/log"
CLK_TCK="$(getconf CLK_TCK)"
PIDS=()
cleanup() {  # newest first, so the X server goes last
  for ((i = ${#PIDS[@]} - 1; i >= 0; i--)); do kill "${PIDS[i]}" 2>/dev/null; done
  wait 2>/dev/null
}
trap cleanup EXIT

# --- the X server -----------------------------------------------------------------------------
# A display number of our own, well away from the ones tests and desktops take first.
for n in $(seq 160 199); do
  [ -e "/tmp/.X$n-lock" ] && continue
  Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp > "$WORK/xvfb.log" 2>&1 &
  XVFB=$!
  sleep 1
  kill -0 "$XVFB" 2>/dev/null && break
done
PIDS+=("$XVFB")
export DISPLAY=":$n"
echo "X server $DISPLAY (pid $XVFB), runs of $RUN_SECONDS s, $ROUNDS rounds, results in $WORK"

have_gst=1
for element in ximagesrc openh264enc rtph264pay udpsink udpsrc rtph264depay avdec_h264 videoconvert; do
  gst-inspect-1.0 "$element" > /dev/null 2>&1 || { have_gst=0; echo "skipping GStreamer: no $element"; }
done
have_ffmpeg=1
command -v ffmpeg > /dev/null || { have_ffmpeg=0; echo "skipping ffmpeg: not installed"; }
[ "$have_ffmpeg" = 1 ] && [ "$have_gst" = 0 ] && { have_ffmpeg=0; echo "skipping ffmpeg: its receiver is GStreamer"; }

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat" 2>/dev/null || echo 0; }
peak_kb() { awk '/VmHWM/ {print $2}' "/proc/$1/status" 2>/dev/null || echo 0; }

ANIMATOR_PID=""
animate() {  # moving|static
  [ -n "$ANIMATOR_PID" ] && kill "$ANIMATOR_PID" 2>/dev/null && wait "$ANIMATOR_PID" 2>/dev/null
  "$ANIMATOR" "$1" & ANIMATOR_PID=$!
  PIDS+=("$ANIMATOR_PID")
  sleep 0.5
}

GST_RX_CAPS="application/x-rtp,media=video,encoding-name=H264,payload=96,clock-rate=90000"
PORT=27000

# One run: contender kind round. Starts the receiver, then the sender; measures the sender for
# RUN_SECONDS; appends one JSON line to the results.
run_one() {
  local contender=$1 kind=$2 round=$3
  PORT=$((PORT + 20))
  local probe_out="$WORK/probe_${contender}_${kind}_${round}.json"
  local probe_seconds
  probe_seconds=$(python3 -c "print($RUN_SECONDS + 1.5)")
  local rx="" rx_decoder=""
  if [ "$contender" = lumacast ]; then
    "$PROBE" --box 127.0.0.2 --port "$PORT" --pc-port $((PORT + 9)) --seconds "$probe_seconds" > "$probe_out" &
    rx=$!
  else
    # The decoder writes grey pictures into a FIFO the probe reads; both are stopped by pid.
    local fifo="$WORK/pictures_$PORT"
    mkfifo "$fifo"
    gst-launch-1.0 -q udpsrc address=127.0.0.1 port=$((PORT + 1000)) caps="$GST_RX_CAPS" ! \
      rtph264depay ! avdec_h264 max-threads=1 ! videoconvert ! video/x-raw,format=GRAY8 ! \
      fdsink fd=1 sync=false > "$fifo" 2> /dev/null &
    rx_decoder=$!
    "$PROBE" --relay "$PORT" $((PORT + 1000)) --raw 1920 1080 --seconds "$probe_seconds" \
      < "$fifo" > "$probe_out" &
    rx=$!
  fi
  sleep 0.5
  local x_before tx
  x_before=$(cpu_ticks "$XVFB")
  case $contender in
    lumacast)
      "$CLI" stream --to 127.0.0.2 --port "$PORT" > "$WORK/cli_${kind}_${round}.out" 2>> "$WORK/cli.err" &
      tx=$! ;;
    gstreamer)
      gst-launch-1.0 -q ximagesrc display-name="$DISPLAY" use-damage=false ! video/x-raw,framerate=18/1 ! \
        videoconvert ! openh264enc usage-type=screen rate-control=bitrate bitrate=1600000 \
        max-bitrate=4000000 gop-size=36 multi-thread=1 ! rtph264pay mtu=1400 ! \
        udpsink host=127.0.0.1 port="$PORT" > /dev/null 2>&1 &
      tx=$! ;;
    ffmpeg)
      ffmpeg -loglevel error -f x11grab -framerate 18 -video_size 1920x1080 -i "$DISPLAY" \
        -c:v libx264 -preset ultrafast -tune zerolatency -b:v 1600k -maxrate 4000k -bufsize 1600k \
        -g 36 -threads 1 -f rtp "rtp://127.0.0.1:$PORT?pkt_size=1400" > /dev/null 2>&1 < /dev/null &
      tx=$! ;;
  esac
  sleep "$RUN_SECONDS"
  local ticks peak x_after
  ticks=$(cpu_ticks "$tx")
  peak=$(peak_kb "$tx")
  x_after=$(cpu_ticks "$XVFB")
  kill -INT "$tx" 2>/dev/null
  wait "$tx" 2>/dev/null
  wait "$rx" 2>/dev/null
  if [ -n "$rx_decoder" ]; then
    kill "$rx_decoder" 2>/dev/null
    wait "$rx_decoder" 2>/dev/null
  fi
  python3 - "$contender" "$kind" "$round" "$ticks" "$peak" $((x_after - x_before)) "$CLK_TCK" \
      "$RUN_SECONDS" "$probe_out" >> "$RESULTS" <<'PY'
import json, sys
contender, kind, rnd, ticks, peak, xticks, hz, seconds, probe = sys.argv[1:]
hz, seconds = float(hz), float(seconds)
try:
    p = json.load(open(probe))
except Exception:
    p = {"pictures": 0, "fps": 0, "kbps": 0, "latency_median_ms": -1, "latency_p95_ms": -1}
cpu = int(ticks) / hz
print(json.dumps({"contender": contender, "kind": kind, "round": int(rnd),
                  "cpu_per_s": cpu / seconds, "x_cpu_per_s": int(xticks) / hz / seconds,
                  "cpu_ms_per_picture": 1000 * cpu / p["pictures"] if p["pictures"] else None,
                  "fps": p["fps"], "kbps": p["kbps"], "peak_mb": int(peak) / 1024,
                  "latency_median_ms": p["latency_median_ms"], "latency_p95_ms": p["latency_p95_ms"]}))
PY
  tail -1 "$RESULTS"
}

run_floor() {  # phase (before|after) kind: records the floor on the desktop the senders see
  "$FLOOR" --benchmark_format=json --benchmark_out="$WORK/floor_$1_$2.json" \
      --benchmark_out_format=json > /dev/null 2>&1
  python3 - "$WORK/floor_$1_$2.json" "$1" "$2" >> "$RESULTS" <<'PY'
import json, sys
data = json.load(open(sys.argv[1]))
for b in data["benchmarks"]:
    row = {"contender": "floor", "phase": sys.argv[2], "kind": sys.argv[3],
           "name": b["name"].split("/")[0], "cpu_ms": b["cpu_time"], "real_ms": b["real_time"]}
    if b.get("emitted_share"):
        # Per sent picture, as the senders are measured: OpenH264 skips some pictures fed.
        row["cpu_ms_per_sent"] = b["cpu_time"] / b["emitted_share"]
        row["emitted_share"] = b["emitted_share"]
    print(json.dumps(row))
PY
  tail -4 "$RESULTS"
}

for kind in moving static; do
  animate "$kind"
  run_floor before "$kind"
  for round in $(seq "$ROUNDS"); do
    [ "$have_gst" = 1 ] && run_one gstreamer "$kind" "$round"
    run_one lumacast "$kind" "$round"
    [ "$have_ffmpeg" = 1 ] && run_one ffmpeg "$kind" "$round"
  done
  run_floor after "$kind"
done

python3 - "$RESULTS" <<'PY'
import json, statistics, sys
rows = [json.loads(l) for l in open(sys.argv[1]) if l.strip()]
def med(values):
    values = [v for v in values if v is not None and v >= 0]
    return statistics.median(values) if values else float("nan")
def floor_row(kind, phase, name):
    for r in rows:
        if (r["contender"], r["kind"], r.get("phase"), r.get("name")) == ("floor", kind, phase, name):
            return r
    return {}
nan = float("nan")
floor_ms = {}
print()
for kind in ("moving", "static"):
    enc = [floor_row(kind, p, "BM_EncodeRecordedDesktop") for p in ("before", "after")]
    print("Floor on the %s desktop (OpenH264 alone): ms CPU per picture fed before %.2f, after %.2f; "
          "share sent %.2f / %.2f; per sent picture before %.2f, after %.2f" % (
          kind, enc[0].get("cpu_ms", nan), enc[1].get("cpu_ms", nan),
          enc[0].get("emitted_share", nan), enc[1].get("emitted_share", nan),
          enc[0].get("cpu_ms_per_sent", nan), enc[1].get("cpu_ms_per_sent", nan)))
    floor_ms[kind] = med([e.get("cpu_ms_per_sent") for e in enc])
print("libyuv BGRA->I420 %.2f ms; MIT-SHM grab %.2f ms, XRandR monitor query %.0f us (client side)" % (
      floor_row("moving", "before", "BM_ConvertBgraToI420").get("cpu_ms", nan),
      floor_row("moving", "before", "BM_GrabPrimaryMonitor").get("cpu_ms", nan),
      floor_row("moving", "before", "BM_QueryPrimaryRect").get("cpu_ms", nan)))
summary = {}
print()
print("| desktop | sender | CPU s/s | X server s/s | CPU ms/picture | pictures/s | kbit/s | peak MiB | latency median ms | p95 ms |")
print("|---|---|---|---|---|---|---|---|---|---|")
for kind in ("moving", "static"):
    for c in ("gstreamer", "lumacast", "ffmpeg"):
        rs = [r for r in rows if r["contender"] == c and r["kind"] == kind]
        if not rs:
            continue
        s = {k: med([r[k] for r in rs]) for k in ("cpu_per_s", "x_cpu_per_s", "cpu_ms_per_picture",
             "fps", "kbps", "peak_mb", "latency_median_ms", "latency_p95_ms")}
        summary[(kind, c)] = s
        lat = ("%.0f" % s["latency_median_ms"], "%.0f" % s["latency_p95_ms"]) if kind == "moving" else ("-", "-")
        print("| %s | %s (%d runs) | %.3f | %.3f | %.1f | %.1f | %.0f | %.0f | %s | %s |" % (
            kind, c, len(rs), s["cpu_per_s"], s["x_cpu_per_s"], s["cpu_ms_per_picture"], s["fps"],
            s["kbps"], s["peak_mb"], lat[0], lat[1]))
print()
for kind in ("moving", "static"):
    ours, gst = summary.get((kind, "lumacast")), summary.get((kind, "gstreamer"))
    if ours and gst:
        print("%s: Lumacast/GStreamer CPU per picture %.2f (goal <= 0.9)" % (
            kind, ours["cpu_ms_per_picture"] / gst["cpu_ms_per_picture"]))
        if kind == "moving":
            print("%s: Lumacast/GStreamer latency median %.2f (goal <= 1.0)" % (
                kind, ours["latency_median_ms"] / gst["latency_median_ms"]))
    if ours and floor_ms[kind] == floor_ms[kind]:
        print("%s: Lumacast/floor CPU per sent picture %.2f (goal <= 1.15)" % (
            kind, ours["cpu_ms_per_picture"] / floor_ms[kind]))
PY
