#!/bin/sh
# Runs a test program on a private session bus, so the desktop notification
# road is tested without touching the user's own desktop.
set -eu
. "$(dirname "$0")/../../support/private_session.sh"
start_session_bus with_session_bus
export SELVANE_PRIVATE_SESSION_BUS=1

"$@"
