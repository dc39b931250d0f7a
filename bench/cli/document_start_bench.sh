#!/bin/sh
# What a user waits for between starting a document projection with nothing configured and the
# box taking it: from `lumacast-cli project --file` to the box's answer to the start request (the
# CLI's `onAcceptStartProjection` line, `t`), the slides made and served by the CLI itself. A
# three-slide and a thirty-slide presentation (made by LibreOffice), each cold (a new slide cache:
# LibreOffice and pdftoppm run) and cached (the same presentation again), interleaved round by
# round so the machine's load falls on all alike. The real lumacast-box (headless) on 127.0.0.211
# takes the projections. Prints each run, then the medians.
# Usage: bench/cli/document_start_bench.sh [BUILD_DIR] [ROUNDS]   (default build, 3 rounds)
set -eu
cd "$(dirname "$0")/../.."
B="$(cd "${1:-build}" && pwd)"
ROUNDS="${2:-3}"
BOX_IP=127.0.0.211
WORK=$(mktemp -d)
BOX_PID=""
cleanup() {
  [ -n "$BOX_PID" ] && kill "$BOX_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT INT TERM
export LUMACAST_LOG_DIR="$WORK/log"
# No document service: the local one.
export LUMACAST_STORAGE_API="" LUMACAST_STORAGE_UPLOAD="" LUMACAST_PREVIEW_URL=""
if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi

# A presentation of $1 slides, as $WORK/deck$1.pptx.
make_deck() {
  {
    echo '<?xml version="1.0" encoding="UTF-8"?>'
    echo '<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"'
    echo ' xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"'
    echo ' xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"'
    echo ' xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"'
    echo ' office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.presentation">'
    echo ' <office:body><office:presentation>'
    i=1
    while [ "$i" -le "$1" ]; do
      echo "  <draw:page draw:name=\"p$i\"><draw:frame svg:x=\"2cm\" svg:y=\"2cm\" svg:width=\"20cm\""
      echo "   svg:height=\"5cm\"><draw:text-box><text:p>Slide $i</text:p></draw:text-box></draw:frame></draw:page>"
      i=$((i + 1))
    done
    echo ' </office:presentation></office:body></office:document>'
  } > "$WORK/deck$1.fodp"
  soffice --headless --norestore --nologo "-env:UserInstallation=file://$WORK/profile" \
    --convert-to pptx --outdir "$WORK" "$WORK/deck$1.fodp" > "$WORK/soffice.log" 2>&1
  [ -s "$WORK/deck$1.pptx" ] || { echo "LibreOffice could not make deck$1" >&2; exit 1; }
}
make_deck 3
make_deck 30

"$B/tools/box/lumacast-box" --listen "$BOX_IP" --headless --control-port 11222 --port 0 \
  --cursor-port 0 > "$WORK/box.jsonl" 2> "$WORK/box.log" &
BOX_PID=$!
for _ in $(seq 100); do grep -q '"event":"listening"' "$WORK/box.jsonl" && break; sleep 0.1; done

# One projection of deck$1 with the slide cache $2: the seconds to the box's answer.
run() {
  out="$WORK/run.out"
  XDG_CACHE_HOME="$2" "$B/tools/cli/lumacast-cli" project --ip "$BOX_IP" \
    --file "$WORK/deck$1.pptx" --seconds 0.5 < /dev/null > "$out" 2> "$WORK/run.err" || true
  sed -n 's/.*"event":"onAcceptStartProjection","t":\([0-9.]*\).*/\1/p' "$out" | head -n 1
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

for kind in 3-cold 30-cold 3-cached 30-cached; do : > "$WORK/$kind.times"; done
i=1
while [ "$i" -le "$ROUNDS" ]; do
  for slides in 3 30; do
    rm -rf "$WORK/cache$slides"
    cold=$(run "$slides" "$WORK/cache$slides")
    cached=$(run "$slides" "$WORK/cache$slides")
    echo "$cold" >> "$WORK/$slides-cold.times"
    echo "$cached" >> "$WORK/$slides-cached.times"
    echo "round $i: $slides slides: cold ${cold:-failed} s, cached ${cached:-failed} s"
  done
  i=$((i + 1))
done
echo "medians of $ROUNDS rounds (s from the start to the box's answer):"
for kind in 3-cold 30-cold 3-cached 30-cached; do
  echo "  $kind: $(median < "$WORK/$kind.times")"
done
