#!/bin/sh
# Runs a command inside a private desktop session: its own runtime folder (mode 0700) and config,
# state and data folders, a session bus of its own (no service activation: nothing installed is
# started on it), a PipeWire daemon and WirePlumber. Works as root without a user session.
# Usage: tools/portal/private_session.sh [command [argument ...]]   (default: an interactive shell)
# Inside: XDG_RUNTIME_DIR, PIPEWIRE_RUNTIME_DIR, DBUS_SESSION_BUS_ADDRESS, XDG_CONFIG_HOME,
# XDG_STATE_HOME and XDG_DATA_HOME point into the session; LUMACAST_SESSION_DIR is its folder.
# Everything is stopped and the folder removed when the command ends. Then start, for example,
#   build/tools/pipewire_producer/lumacast-pw-producer &      (prints "node N")
#   tools/portal/lumacast-stand-in-portal --node-id N &
set -eu
HERE=$(cd "$(dirname "$0")" && pwd)
SESSION=$(mktemp -d "${TMPDIR:-/tmp}/lumacast-session.XXXXXX")
PIDS=""
cleanup() {
  for pid in $PIDS; do kill "$pid" 2>/dev/null || true; done
  for pid in $PIDS; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$SESSION"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# wait_for <what> <command ...>: runs the check until it succeeds, at most 10 s.
wait_for() {
  what=$1; shift
  tries=0
  until "$@" >/dev/null 2>&1; do
    tries=$((tries + 1))
    if [ $tries -ge 1000 ]; then
      echo "private session: $what did not come up (logs in $SESSION)" >&2
      cat "$SESSION"/*.log >&2 || true
      exit 1
    fi
    sleep 0.01
  done
}

mkdir -m 0700 "$SESSION/run"
mkdir -p "$SESSION/config/wireplumber/main.lua.d" "$SESSION/config/wireplumber/bluetooth.lua.d" \
  "$SESSION/state" "$SESSION/data"
sed "s|@RUNTIME_DIR@|$SESSION/run|" "$HERE/private-bus.conf.in" > "$SESSION/bus.conf"
cp "$HERE/private-wireplumber.lua" "$SESSION/config/wireplumber/main.lua.d/99-private-session.lua"
cp "$HERE/private-bluetooth.lua" \
  "$SESSION/config/wireplumber/bluetooth.lua.d/99-private-session.lua"

export LUMACAST_SESSION_DIR="$SESSION"
export XDG_RUNTIME_DIR="$SESSION/run" PIPEWIRE_RUNTIME_DIR="$SESSION/run"
export XDG_CONFIG_HOME="$SESSION/config" XDG_STATE_HOME="$SESSION/state"
export XDG_DATA_HOME="$SESSION/data"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$SESSION/run/bus"
unset PIPEWIRE_REMOTE DISPLAY_PIPEWIRE 2>/dev/null || true

dbus-daemon --config-file="$SESSION/bus.conf" --nofork --nopidfile >"$SESSION/dbus.log" 2>&1 &
PIDS="$!"
wait_for "the session bus" test -S "$SESSION/run/bus"
pipewire -c "$HERE/private-pipewire.conf" >"$SESSION/pipewire.log" 2>&1 &
PIDS="$! $PIDS"
wait_for "PipeWire" pw-cli info 0
wireplumber >"$SESSION/wireplumber.log" 2>&1 &
PIDS="$! $PIDS"
wait_for "WirePlumber" sh -c 'pw-cli ls Metadata | grep -q "metadata.name = \"default\""'

if [ $# -eq 0 ]; then set -- "${SHELL:-/bin/sh}" -i; fi
status=0
"$@" || status=$?
exit $status
