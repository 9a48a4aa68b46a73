#!/usr/bin/env bash
# Runs a command on a private X server (Xvfb) with a tray host (trayer) on it.
# Usage: with-tray-host.sh command [args...]; RELAYDEN_NO_TRAY_HOST=1 leaves trayer out.
set -euo pipefail
work=$(mktemp -d)
xvfb_pid="" trayer_pid=""
cleanup() {
  [ -n "$trayer_pid" ] && kill "$trayer_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# -displayfd picks a free display number and writes it once the server is up.
Xvfb -displayfd 9 -screen 0 1024x768x24 -nolisten tcp 9>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 1 200); do
  [ -s "$work/display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || { cat "$work/xvfb.log" >&2; exit 1; }
  sleep 0.05
done
[ -s "$work/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS

if [ "${RELAYDEN_NO_TRAY_HOST:-0}" != 1 ]; then
  trayer --edge top --align right --widthtype request --height 24 --SetDockType true 2>"$work/trayer.log" &
  trayer_pid=$!
fi

export QT_QPA_PLATFORM=xcb
# Under the sanitizer build: libxkbcommon-x11 hands strndup an unterminated
# buffer while Qt connects to the X server; not ours to check.
if [ -n "${ASAN_OPTIONS:-}" ]; then export ASAN_OPTIONS="$ASAN_OPTIONS:strict_string_checks=0"; fi
"$@"
