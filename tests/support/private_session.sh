# Sourced by the wrappers that run a test program on desktop services of its
# own, so nothing of the user's own desktop is touched: a private home with a
# runtime folder, and a session bus in it. Every daemon started through
# start_daemon is stopped (last started, first stopped) and the home removed
# when the wrapper ends.

home=$(mktemp -d)
mkdir -m 700 "$home/run"
export HOME="$home" XDG_RUNTIME_DIR="$home/run"
daemons=""

stop_daemons() {
  for pid in $daemons; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$home"
}
trap stop_daemons EXIT

# start_daemon COMMAND...: runs it in the background and stops it at the end.
start_daemon() {
  "$@" &
  daemons="$! $daemons"
}

# wait_until NAME WHAT CHECK...: waits up to 10 s for CHECK to succeed, else
# fails saying that WHAT did not start.
wait_until() {
  name=$1
  what=$2
  shift 2
  tries=0
  until "$@"; do
    tries=$((tries + 1))
    [ "$tries" -le 200 ] || { echo "$name: $what did not start" >&2; exit 1; }
    sleep 0.05
  done
}

# start_session_bus NAME: a session bus in the private home, for this wrapper
# and everything it starts.
start_session_bus() {
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$home/run/bus"
  start_daemon dbus-daemon --session --nofork --nopidfile --address="$DBUS_SESSION_BUS_ADDRESS" 2>/dev/null
  wait_until "$1" "the session bus" test -S "$home/run/bus"
}
