#!/bin/bash
# Sender benchmark: Lumacast's sender (lumacast-cli stream to the stand-in box, to one box and to
# two) against the GStreamer/OpenH264 pipeline and ffmpeg/x264 that people would use instead, with
# the floor (OpenH264 alone on pictures recorded from the same screen) as a reference figure.
#
# Usage: bench/virtual_camera/sender_bench.sh [build-dir]
#   env RUN_SECONDS (default 12) per run, ROUNDS (default 3) interleaved rounds per desktop kind.
# Needs: Xvfb, python3; for the contenders gst-launch-1.0 with gstreamer1.0-plugins-good,
# -plugins-bad (openh264enc) and -libav (avdec_h264, also the contenders' receiver), and ffmpeg.
# Missing contenders are installed with apt-get when the script may (root, or sudo without a
# password; set NO_INSTALL=1 to forbid it); a contender still missing is skipped and named.
#
# Every run projects the same 1920 x 1080 Xvfb desktop (animated by lumacast-bench-animator:
# "moving" is scrolling text, a moving window and a millisecond time stamp; "static" is the same
# scene standing still with only the time stamp changing every 2 s) to a receiver on loopback for
# RUN_SECONDS (after 2 s of start-up) and records, for the sender process: CPU seconds per second
# (user + sys), the X server's CPU share, CPU per received picture, pictures per second reaching the receiver, their
# quality (mean luma PSNR of decoded pictures against the screen each was taken from, rebuilt
# from the animator's log by the stamp it shows), bitrate, peak memory (VmHWM), and the time from
# a change on the screen to the first decoded picture showing it (median and 95th percentile; on
# the static desktop that is a change on an idle screen). "lumacast2" is our sender with two boxes
# (two stand-in boxes on loopback, each sending its reports). Runs are interleaved by contender
# and desktop (round 1: moving gst, ours, ours x2, ffmpeg, static gst, ...) because the machine
# switches speed states; the floor runs on each desktop before and after, also as a speed probe.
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
  Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp -noreset > "$WORK/xvfb.log" 2>&1 &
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
  "$ANIMATOR" "$1" --log "$WORK/scene_$1.log" & ANIMATOR_PID=$!
  PIDS+=("$ANIMATOR_PID")
  sleep 0.5
}

GST_RX_CAPS="application/x-rtp,media=video,encoding-name=H264,payload=96,clock-rate=90000"
# Every newly stamped picture is compared on the static desktop (one change in 2 s), every 4th on
# the moving one.
psnr_every() { [ "$1" = static ] && echo 1 || echo 4; }
PORT=27000

# One run: contender kind round. Starts the receiver, then the sender; measures the sender for
# RUN_SECONDS; appends one JSON line to the results.
run_one() {
  local contender=$1 kind=$2 round=$3
  PORT=$((PORT + 20))
  local probe_out="$WORK/probe_${contender}_${kind}_${round}.json"
  local probe_seconds
  # The sender is measured for RUN_SECONDS after a start-up of 2 s; the probe leaves out its
  # first 2 s too and runs a little past the sender's end.
  probe_seconds=$(python3 -c "print($RUN_SECONDS + 3.5)")
  local rx="" rx2="" rx_decoder=""
  local quality=(--scene-log "$WORK/scene_$kind.log" --psnr-every "$(psnr_every "$kind")")
  if [ "$contender" = lumacast ] || [ "$contender" = lumacast2 ]; then
    "$PROBE" --box 127.0.0.2 --port "$PORT" --pc-port $((PORT + 9)) --seconds "$probe_seconds" \
      "${quality[@]}" > "$probe_out" &
    rx=$!
    if [ "$contender" = lumacast2 ]; then
      "$PROBE" --box 127.0.0.3 --port "$PORT" --pc-port $((PORT + 9)) --seconds "$probe_seconds" \
        > "$WORK/probe2_${kind}_${round}.json" &
      rx2=$!
    fi
  else
    # The decoder writes I420 pictures into a FIFO the probe reads; both are stopped by pid.
    local fifo="$WORK/pictures_$PORT"
    mkfifo "$fifo"
    gst-launch-1.0 -q udpsrc address=127.0.0.1 port=$((PORT + 1000)) caps="$GST_RX_CAPS" ! \
      rtph264depay ! avdec_h264 max-threads=1 ! videoconvert ! video/x-raw,format=I420 ! \
      fdsink fd=1 sync=false > "$fifo" 2> /dev/null &
    rx_decoder=$!
    "$PROBE" --relay "$PORT" $((PORT + 1000)) --raw 1920 1080 --seconds "$probe_seconds" \
      "${quality[@]}" < "$fifo" > "$probe_out" &
    rx=$!
  fi
  sleep 0.5
  local x_before tx ticks_before
  case $contender in
    lumacast)
      "$CLI" stream --to 127.0.0.2 --port "$PORT" > "$WORK/cli_${kind}_${round}.out" 2>> "$WORK/cli.err" &
      tx=$! ;;
    lumacast2)
      "$CLI" stream --to 127.0.0.2 --to 127.0.0.3 --port "$PORT" \
        > "$WORK/cli2_${kind}_${round}.out" 2>> "$WORK/cli.err" &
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
  sleep 2
  ticks_before=$(cpu_ticks "$tx")
  x_before=$(cpu_ticks "$XVFB")
  sleep "$RUN_SECONDS"
  local ticks peak x_after
  ticks=$(( $(cpu_ticks "$tx") - ticks_before ))
  peak=$(peak_kb "$tx")
  x_after=$(cpu_ticks "$XVFB")
  kill -INT "$tx" 2>/dev/null
  wait "$tx" 2>/dev/null
  wait "$rx" 2>/dev/null
  [ -n "$rx2" ] && wait "$rx2" 2>/dev/null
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
    p = {"pictures": 0, "fps": 0, "kbps": 0, "latency_median_ms": -1, "latency_p95_ms": -1,
         "psnr_db": -1}
cpu = int(ticks) / hz
print(json.dumps({"contender": contender, "kind": kind, "round": int(rnd),
                  "cpu_per_s": cpu / seconds, "x_cpu_per_s": int(xticks) / hz / seconds,
                  "cpu_ms_per_picture": 1000 * cpu / seconds / p["fps"] if p["fps"] else None,
                  "fps": p["fps"], "kbps": p["kbps"], "peak_mb": int(peak) / 1024,
                  "latency_median_ms": p["latency_median_ms"], "latency_p95_ms": p["latency_p95_ms"],
                  "psnr_db": p.get("psnr_db", -1)}))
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
done
for round in $(seq "$ROUNDS"); do
  for kind in moving static; do
    animate "$kind"
    [ "$have_gst" = 1 ] && run_one gstreamer "$kind" "$round"
    run_one lumacast "$kind" "$round"
    run_one lumacast2 "$kind" "$round"
    [ "$have_ffmpeg" = 1 ] && run_one ffmpeg "$kind" "$round"
  done
done
for kind in moving static; do
  animate "$kind"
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
print()
for kind in ("moving", "static"):
    enc = [floor_row(kind, p, "BM_EncodeRecordedDesktop") for p in ("before", "after")]
    print("Floor on the %s desktop (OpenH264 alone, a reference figure): ms CPU per picture fed "
          "before %.2f, after %.2f; share sent %.2f / %.2f; per sent picture before %.2f, after %.2f" % (
          kind, enc[0].get("cpu_ms", nan), enc[1].get("cpu_ms", nan),
          enc[0].get("emitted_share", nan), enc[1].get("emitted_share", nan),
          enc[0].get("cpu_ms_per_sent", nan), enc[1].get("cpu_ms_per_sent", nan)))
print("libyuv BGRA->I420 %.2f ms; MIT-SHM grab %.2f ms, XRandR monitor query %.0f us (client side)" % (
      floor_row("moving", "before", "BM_ConvertBgraToI420").get("cpu_ms", nan),
      floor_row("moving", "before", "BM_GrabPrimaryMonitor").get("cpu_ms", nan),
      floor_row("moving", "before", "BM_QueryPrimaryRect").get("cpu_ms", nan)))
names = {"gstreamer": "GStreamer/OpenH264", "lumacast": "Lumacast, one box",
         "lumacast2": "Lumacast, two boxes", "ffmpeg": "ffmpeg/x264"}
keys = ("cpu_per_s", "x_cpu_per_s", "cpu_ms_per_picture", "fps", "psnr_db", "kbps", "peak_mb",
        "latency_median_ms", "latency_p95_ms")
summary = {}
print()
print("| desktop | sender (runs) | CPU s/s | X server s/s | CPU ms/picture | pictures/s at the receiver "
      "| PSNR dB | kbit/s | peak MiB | change to decoded, median ms | p95 ms |")
print("|---|---|---|---|---|---|---|---|---|---|---|")
for kind in ("moving", "static"):
    for c in ("gstreamer", "lumacast", "lumacast2", "ffmpeg"):
        rs = [r for r in rows if r["contender"] == c and r["kind"] == kind]
        if not rs:
            continue
        s = {k: med([r.get(k) for r in rs]) for k in keys}
        summary[(kind, c)] = s
        print("| %s | %s (%d) | %.3f | %.3f | %.1f | %.1f | %.1f | %.0f | %.0f | %.0f | %.0f |" % (
            kind, names[c], len(rs), s["cpu_per_s"], s["x_cpu_per_s"], s["cpu_ms_per_picture"],
            s["fps"], s["psnr_db"], s["kbps"], s["peak_mb"], s["latency_median_ms"],
            s["latency_p95_ms"]))
def per_round(kind_a, c_a, kind_b, c_b, key_a, key_b=None):
    # The ratio within each round (its runs are minutes apart at most), then the median.
    key_b = key_b or key_a
    ratios = []
    for r in sorted({r["round"] for r in rows if "round" in r}):
        a = [x for x in rows if x.get("round") == r and x["contender"] == c_a and x["kind"] == kind_a]
        b = [x for x in rows if x.get("round") == r and x["contender"] == c_b and x["kind"] == kind_b]
        if a and b and a[0].get(key_a) is not None and b[0].get(key_b) and b[0][key_b] > 0 and a[0][key_a] >= 0:
            ratios.append(a[0][key_a] / b[0][key_b])
    return (statistics.median(ratios) if ratios else nan), ratios
def show(label, value, ratios, goal):
    print("%s: %.2f (per round %s; goal %s)" % (label, value, ", ".join("%.2f" % x for x in ratios), goal))
print()
v, rs = per_round("static", "lumacast", "moving", "lumacast", "cpu_per_s")
show("Lumacast CPU static/moving", v, rs, "<= 0.10")
ours_m, ours_s = summary.get(("moving", "lumacast")), summary.get(("static", "lumacast"))
if ours_m and ours_s:
    bound = ours_m["latency_median_ms"] + 1000.0 / 18
    print("Lumacast change on an idle screen to decoded: median %.0f ms, p95 %.0f ms (goal: median "
          "<= moving median + one picture = %.0f ms)" % (ours_s["latency_median_ms"],
          ours_s["latency_p95_ms"], bound))
for kind in ("moving", "static"):
    v, rs = per_round(kind, "lumacast2", kind, "lumacast", "cpu_per_s")
    show("%s: Lumacast CPU two boxes/one box" % kind, v, rs, "<= 1.05")
    v, rs = per_round(kind, "lumacast2", kind, "lumacast", "peak_mb")
    show("%s: Lumacast peak memory two boxes/one box" % kind, v, rs, "reported")
for kind in ("moving",):
    if ("moving", "gstreamer") in summary:
        v, rs = per_round(kind, "lumacast", kind, "gstreamer", "latency_p95_ms")
        show("%s: Lumacast/GStreamer latency p95" % kind, v, rs, "<= 1.5")
        v, rs = per_round(kind, "lumacast", kind, "gstreamer", "latency_median_ms")
        show("%s: Lumacast/GStreamer latency median" % kind, v, rs, "reported")
        v, rs = per_round(kind, "lumacast", kind, "gstreamer", "cpu_per_s")
        show("%s: Lumacast/GStreamer CPU per second" % kind, v, rs, "reported")
        v, rs = per_round(kind, "lumacast", kind, "gstreamer", "fps")
        show("%s: Lumacast/GStreamer pictures per second" % kind, v, rs, "reported")
PY
