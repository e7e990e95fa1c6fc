#!/bin/sh
# Runs a test program on a private session bus with a fresh, unlocked keyring,
# so the Secret Service road is tested without touching the user's own keyring.
set -eu
. "$(dirname "$0")/../../support/private_session.sh"
mkdir "$home/data"
export XDG_DATA_HOME="$home/data"
start_session_bus with_keyring

keyring_owned() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"
}
printf 'test' | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
daemons="$! $daemons"
wait_until with_keyring "the keyring" keyring_owned

"$@"
