#!/bin/sh
# Runs a test program on a private session bus with a fresh, unlocked keyring,
# so the Secret Service road is tested without touching the user's own keyring.
# Both daemons are children of this script and are reaped when it ends.
set -eu
home=$(mktemp -d)
bus_pid=""
keyring_pid=""
cleanup() {
  for pid in $keyring_pid $bus_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$home"
}
trap cleanup EXIT
mkdir -m 700 "$home/run" "$home/data"
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/run"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$home/run/bus"

dbus-daemon --session --nofork --nopidfile --address="$DBUS_SESSION_BUS_ADDRESS" 2>/dev/null &
bus_pid=$!
tries=0
until [ -S "$home/run/bus" ]; do
  tries=$((tries + 1))
  [ "$tries" -le 200 ] || { echo "with_keyring: the session bus did not start" >&2; exit 1; }
  sleep 0.05
done

printf 'test' | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
keyring_pid=$!
tries=0
until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"; do
  tries=$((tries + 1))
  [ "$tries" -le 200 ] || { echo "with_keyring: the keyring did not start" >&2; exit 1; }
  sleep 0.05
done

"$@"
