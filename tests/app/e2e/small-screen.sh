#!/bin/bash
# At 200 % on a 1920x1080 screen the window has 960x540 to open in, less than it
# likes: it opens inside the screen, its top (where the title and menu bars are)
# included, and smaller than its content. Run it on such an X server (xvfb-run)
# and a session bus of its own (keyring-session.sh).
# Usage: small-screen.sh RELAYDEN_BINARY
set -euo pipefail
app=$1
work=$(mktemp -d)
pid=""
trap 'kill $pid 2>/dev/null || true; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; echo "--- application output"; cat "$work/out" || true; exit 1; }
source "$(dirname "$0")/xdotool.sh"

export QT_SCALE_FACTOR=2 QT_QUICK_BACKEND=software QT_XCB_GL_INTEGRATION=none
"$app" >"$work/out" 2>&1 &
pid=$!
window=""
until=$((SECONDS + 120))
while [ -z "$window" ] && [ "$SECONDS" -lt "$until" ]; do
  window=$(main_window "$pid") || true
  [ -n "$window" ] || sleep 0.1
done
[ -n "$window" ] || fail "no window"
eval "$(xdotool getwindowgeometry --shell "$window")"
echo "window $WIDTH x $HEIGHT at $X,$Y"
[ "$X" -ge 0 ] && [ "$Y" -ge 0 ] || fail "the window's top-left corner $X,$Y is off the screen"
[ $((X + WIDTH)) -le 1920 ] && [ $((Y + HEIGHT)) -le 1080 ] || fail "the window $WIDTH x $HEIGHT at $X,$Y leaves the screen"
[ "$HEIGHT" -lt $((592 * 2)) ] || fail "the window kept its full height"
kill -TERM "$pid"
wait "$pid" || fail "exit status $? on SIGTERM"
echo "small screen: ok"
