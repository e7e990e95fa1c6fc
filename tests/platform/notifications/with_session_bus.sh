#!/bin/sh
# Runs a test program on a private session bus, so the desktop notification
# road is tested without touching the user's own desktop. The bus daemon is a
# child of this script and is reaped when it ends.
set -eu
home=$(mktemp -d)
bus_pid=""
cleanup() {
  if [ -n "$bus_pid" ]; then
    kill "$bus_pid" 2>/dev/null || true
    wait "$bus_pid" 2>/dev/null || true
  fi
  rm -rf "$home"
}
trap cleanup EXIT
mkdir -m 700 "$home/run"
export XDG_RUNTIME_DIR="$home/run"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$home/run/bus"
export SELVANE_PRIVATE_SESSION_BUS=1

dbus-daemon --session --nofork --nopidfile --address="$DBUS_SESSION_BUS_ADDRESS" 2>/dev/null &
bus_pid=$!
tries=0
until [ -S "$home/run/bus" ]; do
  tries=$((tries + 1))
  [ "$tries" -le 200 ] || { echo "with_session_bus: the session bus did not start" >&2; exit 1; }
  sleep 0.05
done

"$@"
