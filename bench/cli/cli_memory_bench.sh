#!/bin/sh
# Peak memory (VmHWM) of `lumacast-cli stream` sending a moving 1920 x 1080 Xvfb desktop to
# 127.0.0.1 for a few seconds: this build's CLI, which links the document client without the
# browser engine, against an older build's that linked the whole interface library (Qt WebEngine,
# Quick and QML came along), and the GStreamer/OpenH264 pipeline on the same screen when
# gst-launch-1.0 is there. Contenders interleaved round by round; medians and ratios.
# Usage: bench/cli/cli_memory_bench.sh BUILD_DIR [OLD_BUILD_DIR [ROUNDS]]   (default 3 rounds)
#   Without OLD_BUILD_DIR (as bench/report runs it) only this build and GStreamer are measured.
#   OLD_BUILD_DIR: e.g. the tree before the split built alone:
#     git archive 984b527^ | tar -x -C old-src && cmake -S old-src -B old-obj -G Ninja \
#       -DLUMACAST_BUILD_TESTS=OFF -DLUMACAST_BUILD_BENCH=OFF && cmake --build old-obj --target lumacast-cli
set -eu
cd "$(dirname "$0")/../.."
NEW="$(cd "${1:-build}" && pwd)/tools/cli/lumacast-cli"
OLD=""
if [ -n "${2:-}" ]; then OLD="$(cd "$2" && pwd)/tools/cli/lumacast-cli"; fi
ANIMATOR="$(cd "${1:-build}" && pwd)/bench/virtual_camera/lumacast-bench-animator"
ROUNDS="${3:-3}"
SECONDS_EACH=6
WORK=$(mktemp -d)
PIDS=""
cleanup() {
  for pid in $PIDS; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT INT TERM
export LUMACAST_LOG_DIR="$WORK/log"

Xvfb -displayfd 1 -screen 0 1920x1080x24 -nolisten tcp -noreset > "$WORK/display" 2> /dev/null &
PIDS="$PIDS $!"
for _ in $(seq 50); do [ -s "$WORK/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$WORK/display")"
if [ -x "$ANIMATOR" ]; then
  "$ANIMATOR" moving --seconds 3600 2> /dev/null &
  PIDS="$PIDS $!"
fi

# Runs "$@" for SECONDS_EACH seconds; its peak resident memory in KiB.
peak() {
  "$@" > /dev/null 2>&1 &
  pid=$!
  hwm=0
  i=0
  while [ "$i" -lt $((SECONDS_EACH * 10)) ] && kill -0 "$pid" 2>/dev/null; do
    now=$(sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\) kB/\1/p' "/proc/$pid/status" 2>/dev/null || echo 0)
    [ -n "$now" ] && [ "$now" -gt "$hwm" ] && hwm=$now
    sleep 0.1
    i=$((i + 1))
  done
  kill -INT "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  echo "$hwm"
}

gst() {
  exec gst-launch-1.0 -q ximagesrc use-damage=false ! video/x-raw,framerate=30/1 ! videoconvert ! \
    openh264enc ! rtph264pay ! udpsink host=127.0.0.1 port=24613
}
CONTENDERS="new"
if [ -n "$OLD" ]; then CONTENDERS="$CONTENDERS old"; fi
if command -v gst-launch-1.0 > /dev/null && gst-inspect-1.0 openh264enc > /dev/null 2>&1; then
  CONTENDERS="$CONTENDERS gst"
else
  echo "gst-launch-1.0 with openh264enc not found: the GStreamer pipeline is left out"
fi

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
for c in $CONTENDERS; do : > "$WORK/$c"; done
r=1
while [ "$r" -le "$ROUNDS" ]; do
  for c in $CONTENDERS; do
    case "$c" in
      new) kib=$(peak "$NEW" stream --to 127.0.0.1 --port 24611) ;;
      old) kib=$(peak "$OLD" stream --to 127.0.0.1 --port 24611) ;;
      gst) kib=$(peak gst) ;;
    esac
    echo "$kib" >> "$WORK/$c"
    echo "round $r: $c $((kib / 1024)) MiB"
  done
  r=$((r + 1))
done
echo "medians of $ROUNDS rounds, peak resident memory:"
for c in $CONTENDERS; do
  m=$(median < "$WORK/$c")
  echo "  $c: $(awk -v k="$m" 'BEGIN { printf "%.1f", k / 1024 }') MiB"
done
if [ -n "$OLD" ]; then
  n=$(median < "$WORK/new"); o=$(median < "$WORK/old")
  echo "  new / old: $(awk -v n="$n" -v o="$o" 'BEGIN { printf "%.2f", n / o }')"
fi
