#!/bin/sh
# A check by hand (not run in CI) of the portal capture path against a real compositor: sway runs
# headless (software rendering) as an unprivileged user, with xdg-desktop-portal and the wlroots
# portal backend on a private session bus, PipeWire and WirePlumber; lumacast-cli streams the
# compositor's output to a headless lumacast-box on 127.0.0.1 for a few seconds, and the box's
# last picture is written as a PNG.
#
# Needs:
#   - root, to make the unprivileged user (LUMACAST_CHECK_USER, default lumacast-check) and run
#     everything as that user; compositors refuse to run as root;
#   - Debian packages: sway, xdg-desktop-portal, xdg-desktop-portal-wlr, pipewire, pipewire-bin,
#     wireplumber, dbus-daemon, and foot (a terminal that keeps the screen changing);
#   - a portal backend that accepts shared-memory buffers. Debian 12's xdg-desktop-portal-wlr
#     (0.7.0) offers only DMA-BUF formats, which a software renderer never gives: with it the
#     stream never starts and lumacast-cli ends with status 6 after its wait. A backend built with
#     shared-memory buffers allowed works; point LUMACAST_PORTAL_BACKEND at its program;
#   - the programs built in BUILD (default build/): lumacast-cli, lumacast-box.
# Usage: tools/portal/headless_compositor_check.sh [seconds]   (default 10)
set -eu
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
BUILD=${BUILD:-$ROOT/build}
SECONDS_TO_STREAM=${1:-10}
CHECK_USER=${LUMACAST_CHECK_USER:-lumacast-check}
BACKEND=${LUMACAST_PORTAL_BACKEND:-/usr/libexec/xdg-desktop-portal-wlr}

if [ "$(id -u)" -ne 0 ]; then
  echo "run as root: it makes the user $CHECK_USER and runs the desktop as that user" >&2
  exit 2
fi
for program in sway foot pipewire wireplumber dbus-daemon /usr/libexec/xdg-desktop-portal \
    "$BACKEND" "$BUILD/tools/cli/lumacast-cli" "$BUILD/tools/box/lumacast-box"; do
  command -v "$program" >/dev/null 2>&1 || { echo "missing: $program" >&2; exit 2; }
done
id "$CHECK_USER" >/dev/null 2>&1 || useradd --system --create-home "$CHECK_USER"

LOGS=/tmp/lumacast-compositor-logs
rm -rf "$LOGS"
mkdir -m 0777 "$LOGS"
# Everything below runs as the unprivileged user inside a private session (private_session.sh:
# its own bus, PipeWire and WirePlumber), in one shell that stops what it started. The logs and
# the box's last picture are left in $LOGS.
runuser -u "$CHECK_USER" -- env -i PATH="$PATH" HOME=/tmp BUILD="$BUILD" BACKEND="$BACKEND" \
  LOGS="$LOGS" SECONDS_TO_STREAM="$SECONDS_TO_STREAM" "$HERE/private_session.sh" sh -eu -c '
PIDS=""
trap "for pid in \$PIDS; do kill \$pid 2>/dev/null || true; done; wait" EXIT
wait_for() {  # wait_for WHAT COMMAND...: up to 20 s
  what=$1; shift; tries=0
  until "$@" >/dev/null 2>&1; do
    tries=$((tries + 1)); [ $tries -lt 2000 ] || { echo "$what did not come up" >&2; exit 1; }
    sleep 0.01
  done
}
mkdir -p "$XDG_CONFIG_HOME/sway" "$XDG_CONFIG_HOME/xdg-desktop-portal-wlr"
printf "%s\n" "output HEADLESS-1 resolution 1280x720 background #336699 solid_color" \
  "exec foot sh -c \"while true; do date; sleep 0.2; done\"" > "$XDG_CONFIG_HOME/sway/config"
# The backend shares the first output without asking.
printf "[screencast]\nchooser_type=none\noutput_name=HEADLESS-1\n" \
  > "$XDG_CONFIG_HOME/xdg-desktop-portal-wlr/config"
export XDG_CURRENT_DESKTOP=sway

WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
  sway -c "$XDG_CONFIG_HOME/sway/config" >"$LOGS/sway.log" 2>&1 &
PIDS="$! $PIDS"; wait_for sway sh -c "ls \"$XDG_RUNTIME_DIR\" | grep -q ^wayland-"
export WAYLAND_DISPLAY=$(ls "$XDG_RUNTIME_DIR" | grep "^wayland-[0-9]*$" | head -n 1)
"$BACKEND" -l DEBUG >"$LOGS/portal-backend.log" 2>&1 &
PIDS="$! $PIDS"
/usr/libexec/xdg-desktop-portal -r >"$LOGS/portal.log" 2>&1 &
PIDS="$! $PIDS"
# The bus starts nothing by itself: the portal answers once it has come up.
wait_for "the portal" dbus-send --session --print-reply --dest=org.freedesktop.portal.Desktop \
  /org/freedesktop/portal/desktop org.freedesktop.DBus.Peer.Ping

"$BUILD/tools/box/lumacast-box" --listen 127.0.0.1 --headless --control-port 0 \
  --seconds $((SECONDS_TO_STREAM + 5)) --png "$LOGS/box.png" >"$LOGS/box.jsonl" 2>&1 &
BOX=$!; PIDS="$BOX $PIDS"
wait_for "the box" grep -q listening "$LOGS/box.jsonl"
status=0
LUMACAST_CAPTURE=portal "$BUILD/tools/cli/lumacast-cli" stream --to 127.0.0.1 \
  --seconds "$SECONDS_TO_STREAM" >"$LOGS/stream.jsonl" 2>"$LOGS/stream.log" || status=$?
wait $BOX || true
echo "lumacast-cli stream ended with status $status"
tail -n 3 "$LOGS/stream.jsonl" "$LOGS/box.jsonl"
exit $status
'
