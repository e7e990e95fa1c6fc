#!/bin/sh
# Runs a test program in a window of its own X server (Xvfb), with a private
# session bus on which at-spi-bus-launcher starts the accessibility bus when
# Qt asks for it, so the test reads the app's accessible tree over AT-SPI as a
# screen reader would, without touching the user's desktop. Qt's bridge is on
# without a screen reader (QT_LINUX_ACCESSIBILITY_ALWAYS_ON).
#
# Exits 77 (skipped) only when no X server can be started here.
set -eu
. "$(dirname "$0")/../../support/private_session.sh"

skip() {
  echo "with_atspi: SKIPPED: $1" >&2
  exit 77
}
need() {
  command -v "$1" >/dev/null 2>&1 || { echo "with_atspi: $1 is missing; scripts/setup installs it ($2)" >&2; exit 1; }
}

command -v Xvfb >/dev/null 2>&1 || skip "Xvfb is not installed (scripts/setup installs package xvfb)"
need dbus-daemon dbus-daemon
[ -x /usr/libexec/at-spi-bus-launcher ] || { echo "with_atspi: at-spi-bus-launcher is missing; scripts/setup installs it (at-spi2-core)" >&2; exit 1; }
# The reader needs the system's Python, where Debian puts the Atspi bindings;
# a python3 of its own earlier on PATH may lack them.
SELVANE_ATSPI_PYTHON=""
for python in python3 /usr/bin/python3; do
  if "$python" -c 'import gi; gi.require_version("Atspi", "2.0")' 2>/dev/null; then
    SELVANE_ATSPI_PYTHON=$python
    break
  fi
done
[ -n "$SELVANE_ATSPI_PYTHON" ] ||
  { echo "with_atspi: python3 cannot load Atspi; scripts/setup installs it (python3-gi gir1.2-atspi-2.0)" >&2; exit 1; }
export SELVANE_ATSPI_PYTHON

# -displayfd picks a free display and writes its number once it accepts clients.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$home/display" 2>"$home/xvfb.log" &
xvfb_pid=$!
daemons="$xvfb_pid $daemons"
tries=0
until [ -s "$home/display" ]; do
  if ! kill -0 "$xvfb_pid" 2>/dev/null; then
    skip "Xvfb did not start: $(tail -n 3 "$home/xvfb.log" | tr '\n' ' ')"
  fi
  tries=$((tries + 1))
  [ "$tries" -le 200 ] || skip "Xvfb did not accept clients within 10 s"
  sleep 0.05
done
export DISPLAY=":$(head -n 1 "$home/display")"

# The accessibility bus and its registry leave with the session bus.
start_session_bus with_atspi
unset AT_SPI_BUS_ADDRESS

export QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 SELVANE_ATSPI_BUS=1
# Qt's X11 road calls strndup() on names that end at the bound rather than at a
# NUL, as strndup allows; AddressSanitizer's strict string checks call that a
# read past the buffer. The later option wins.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}strict_string_checks=0"
"$@"
