#!/bin/sh
# Sets up a new machine (packages, build) and runs Lumacast the way a user meets it: the Lumacast
# application together with a stand-in TV box (lumacast-box, in a window, on this PC's own
# address), with nothing configured: a document's slides are made on this PC (LibreOffice) and
# served to the box by Lumacast itself. It prints the box's link code: type it into Lumacast and
# project the desktop, or a document (a sample presentation is made for you).
#
# With --service, document projection goes through the stand-in document services instead
# (lumacast-docservice, on 127.0.0.1), configured through Lumacast's settings (environment
# variables), the way an installation with storage and preview services runs.
#
# Without a display it runs the same under its own Xvfb and drives one desktop and one document
# projection by itself through the real windows (LUMACAST_DEMO_SCRIPT), then prints what the box
# received and leaves a screenshot of each window in the folder it names.
#
# Usage: scripts/run.sh              the application (self-running without a display)
#        scripts/run.sh --service    the same with the stand-in document services
#        scripts/run.sh --cli [S]    the projection client alone for S seconds, desktop only
#                                    (scripts/run_cli.sh)
set -eu
cd "$(dirname "$0")/.."
. scripts/run_helpers.sh
if [ "${1:-}" = "--cli" ]; then
  shift
  exec scripts/run_cli.sh "$@"
fi
SERVICE=0
if [ "${1:-}" = "--service" ]; then SERVICE=1; fi

mkdir -p build
echo "Setting up and building (packages with apt-get, then the programs in build/; the first build"
echo "takes a while; its log is build/setup.log) ..."
if ! scripts/setup.sh --programs build > build/setup.log 2>&1; then
  tail -n 40 build/setup.log
  echo "Set-up or build failed; the whole log is in build/setup.log" >&2
  exit 1
fi
B="$(pwd)/build"

OUT="${LUMACAST_DEMO_DIR:-$(mktemp -d)}"
mkdir -p "$OUT"
OUT="$(cd "$OUT" && pwd)"
SHOTS="$OUT/screenshots"
mkdir -p "$SHOTS"
export LUMACAST_LOG_DIR="${LUMACAST_LOG_DIR:-$OUT/log}"
# The document view's engine refuses to run as root without this; only then is it set.
if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi

XVFB_PID=""
BOX_PID=""
SERVICE_PID=""
ANIMATOR_PID=""
cleanup() {
  for pid in "$BOX_PID" "$SERVICE_PID" "$ANIMATOR_PID" "$XVFB_PID"; do
    [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  done
}
trap cleanup EXIT INT TERM

# The box sits on this PC's own address, the one the PC decodes link codes with.
if ! BOX_ADDRESS=$("$B/tools/code/lumacast-code" --local-ip 2>/dev/null); then
  echo "This PC has no address a box could reach (no network interface up), so a link code" >&2
  echo "cannot lead to a box. 'scripts/run.sh --cli' projects to a box by its address instead." >&2
  exit 1
fi

DEMO=0
if [ -z "${DISPLAY:-}" ]; then
  DEMO=1
  Xvfb -displayfd 1 -screen 0 1920x1080x24 -nolisten tcp -noreset > "$OUT/display" 2>"$OUT/xvfb.log" &
  XVFB_PID=$!
  for _ in $(seq 50); do [ -s "$OUT/display" ] && break; sleep 0.1; done
  export DISPLAY=":$(cat "$OUT/display")"
  echo "No display: started Xvfb on $DISPLAY; Lumacast will be driven by a script."
  "$B/bench/virtual_camera/lumacast-bench-animator" moving --seconds 600 \
    2> "$OUT/animator.log" &
  ANIMATOR_PID=$!
fi

# A three-slide presentation to project, made by LibreOffice.
DECK="$OUT/sample_deck.pptx"
echo "Making a sample presentation with LibreOffice ..."
soffice --headless --norestore --nologo "-env:UserInstallation=file://$OUT/soffice-profile" \
  --convert-to pptx --outdir "$OUT" scripts/sample_deck.fodp > "$OUT/soffice.log" 2>&1 || true
if [ ! -s "$DECK" ]; then
  echo "LibreOffice could not make it (see $OUT/soffice.log); document projection needs a .pptx."
fi

if [ "$SERVICE" = 1 ]; then
  # The stand-in document services, with secrets of this run. They go through the environment,
  # which the services and Lumacast both read (a command line is visible to every user of this PC).
  LUMACAST_STORAGE_SECRET=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
  LUMACAST_PREVIEW_SECRET="1$(od -An -N8 -tu8 /dev/urandom | tr -d ' \n' | cut -c1-12)"
  export LUMACAST_STORAGE_SECRET LUMACAST_PREVIEW_SECRET
  "$B/tools/docservice/lumacast-docservice" --storage "$OUT/docservice" --http-port 0 \
    > "$OUT/docservice.out" 2> "$OUT/docservice.log" &
  SERVICE_PID=$!
  PORT=$(wait_for_line "$OUT/docservice.out" 's/^listening http=\([0-9]*\) https=.*$/\1/p' \
    "$SERVICE_PID" "$OUT/docservice.log" "The stand-in document services")
  # Lumacast's settings for these services. The view pages come over plain HTTP here: the
  # stand-in box's browser trusts only the system's certificate authorities, and this machine
  # has no certificate for 127.0.0.1 that they vouch for.
  export LUMACAST_STORAGE_API="http://127.0.0.1:$PORT"
  export LUMACAST_STORAGE_UPLOAD="http://127.0.0.1:$PORT"
  export LUMACAST_PREVIEW_URL="http://127.0.0.1:$PORT"
  echo "Document services: storage $LUMACAST_STORAGE_API, preview $LUMACAST_PREVIEW_URL"
else
  # No document service (set to empty, which wins over a settings file): Lumacast makes the
  # slides here and serves them to the box itself.
  export LUMACAST_STORAGE_API="" LUMACAST_STORAGE_UPLOAD="" LUMACAST_PREVIEW_URL=""
  echo "No document service: Lumacast makes the slides on this PC and serves them to the box."
fi

# The stand-in box, in a window.
"$B/tools/box/lumacast-box" --listen "$BOX_ADDRESS" --png "$SHOTS/box_last_picture.png" \
  > "$OUT/box.jsonl" 2> "$OUT/box.log" &
BOX_PID=$!
CODE=$(wait_for_line "$OUT/box.jsonl" "$BOX_CODE_SED" "$BOX_PID" "$OUT/box.log" \
  "The stand-in box on $BOX_ADDRESS")
echo
echo "The box on $BOX_ADDRESS shows its link code:  $CODE"
echo

if [ "$DEMO" = 1 ]; then
  cat > "$OUT/demo.steps" <<STEPS
move main 1480 40
code 1 $CODE
shot main $SHOTS/main_window.png
start
wait-projecting 15
sleep 8
shot main $SHOTS/main_window_projecting.png
shot screen $SHOTS/screen_desktop_projection.png
stop
sleep 2
mode document
choose $DECK
shot main $SHOTS/main_window_document.png
start
wait-projecting 30
wait-page 1 240
shot document $SHOTS/document_window.png
next
wait-page 2 15
sleep 1
next
wait-page 3 15
sleep 1
key Left
wait-page 2 15
shot document $SHOTS/document_window_page2.png
shot screen $SHOTS/screen_document_projection.png
sleep 1
key Escape
sleep 2
quit
STEPS
  echo "Lumacast runs by itself now: a desktop projection, then a document projection."
  STATUS=0
  # The program's own log lines go to its log folder; its demo steps are shown here.
  LUMACAST_DEMO_SCRIPT="$OUT/demo.steps" "$B/ui/lumacast" 2> "$OUT/lumacast.err" \
    | tee "$OUT/demo.log" | grep --line-buffered '^demo:' | sed 's/^/  /' || STATUS=$?
  grep -q "^demo: failed" "$OUT/demo.log" && STATUS=1
else
  echo "Type the code into Lumacast and press Desktop Projection; or move the switch to Document,"
  echo "choose $DECK and press Document Projection. Close Lumacast to end."
  STATUS=0
  "$B/ui/lumacast" 2> "$OUT/lumacast.err" || STATUS=$?
fi

kill "$BOX_PID" 2>/dev/null || true
wait "$BOX_PID" 2>/dev/null || true
BOX_PID=""

echo
echo "What the box received:"
grep -E '"event":"(start_request|answer|projection_start|stop_received|projection_end)"' \
  "$OUT/box.jsonl" | sed 's/^/  /' || true
LAST_DESKTOP=$(grep -v '"event"' "$OUT/box.jsonl" | grep '"projection":"desktop"' | tail -n 1)
if [ -n "$LAST_DESKTOP" ]; then
  field() { echo "$LAST_DESKTOP" | sed -n "s/.*\"$1\":\([^,}]*\).*/\1/p"; }
  echo "  desktop: $(field pictures) pictures of $(field width) x $(field height)," \
    "$(field fps) fps, $(field bitrate_kbps) kbit/s in the last second," \
    "$(field packets_lost) packets lost"
fi
if grep -q '"mode":"document"' "$OUT/box.jsonl"; then
  NEXT=$(grep '"event":"command"' "$OUT/box.jsonl" | grep -c '"command":"next"' || true)
  PREV=$(grep '"event":"command"' "$OUT/box.jsonl" | grep -c '"command":"previous"' || true)
  PAGE=$(grep '"event":"document_page"' "$OUT/box.jsonl" | tail -n 1 |
    sed -n 's/.*"page":\([0-9]*\).*"count":\([0-9]*\).*/page \1 of \2/p')
  echo "  document: $NEXT next and $PREV previous page commands; the box's view showed" \
    "${PAGE:-no page} before the projection ended"
  grep -E '"event":"document_(open|loaded|page)"' "$OUT/box.jsonl" | sed 's/^/    /' || true
fi
echo
echo "Screenshots: $SHOTS"
echo "Logs: $LUMACAST_LOG_DIR, $OUT"
exit "$STATUS"
