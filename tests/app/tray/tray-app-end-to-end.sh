#!/usr/bin/env bash
# The real application in tray-only mode, on an X server with a tray host (run it
# through with-tray-host.sh): no window and a tray icon with a place on the panel;
# "Show Full App" from the tray menu brings the window back; a second launch
# reveals the window of the first. Without a tray host on the display (none, and
# with-tray-host.sh run with RELAYDEN_NO_TRAY_HOST=1): tray mode keeps the window,
# and closing it ends the application. With one that comes a few seconds late
# (late, started here): the window shows meanwhile, closing it ends nothing, and
# the application goes to the tray when it comes.
# Usage: tray-app-end-to-end.sh path/to/relayden [present|none|late]
set -euo pipefail
app=$1
host=${2:-present}
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do
    for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
    kill -KILL "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$HOME" "$XDG_CONFIG_HOME/relayden" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
# No session bus and no keyring: the settings alone decide the mode.
export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus"
# Drawn in software: no GL driver on the virtual X server.
export QT_QUICK_BACKEND=software QT_XCB_GL_INTEGRATION=none

fail() { echo "FAIL: $*" >&2; for f in "$work"/*.log; do [ -f "$f" ] && { echo "--- $f" >&2; cat "$f" >&2; }; done; exit 1; }
# A child that has ended (a zombie until it is waited for) or is gone.
exited() { local state; state=$(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null) || return 0; [ -z "$state" ] || [ "$state" = Z ]; }
# Bounded for the sanitizer build on a loaded machine.
until_true() { for _ in $(seq 1 1200); do if "$@"; then return 0; fi; sleep 0.05; done; return 1; }

source "$(dirname "$0")/../e2e/xdotool.sh"

# Visible windows of a process as "id width height" lines.
windows_of() {
  local id geometry
  for id in $(visible_windows "$1"); do
    # A window that went since the search shows no more.
    geometry=$(xdotool getwindowgeometry --shell "$id" 2>/dev/null) || continue
    eval "$geometry"
    echo "$id $WIDTH $HEIGHT"
  done
}
has_main_window() { windows_of "$1" | awk '$2 >= 400 && $3 >= 300 { found = 1 } END { exit !found }'; }
has_menu() { windows_of "$1" | awk '$3 > 64 && $3 < 300 { found = 1 } END { exit !found }'; }
tray_icon_of() { windows_of "$1" | awk '$2 > 0 && $3 > 0 && $2 <= 64 && $3 <= 64 { print $1; exit }'; }
has_tray_icon() { [ -n "$(tray_icon_of "$1")" ]; }

launch_in_tray_mode() {
  printf '{"menuBarOnly": true}\n' > "$XDG_CONFIG_HOME/relayden/settings.v1.json"
  "$app" >"$work/app-$1.log" 2>&1 &
  pids+=($!)
  app_pid=$!
}

close_main_window() {
  focus_window "$1"
  xdotool key ctrl+w
}

if [ "$host" = late ]; then
  launch_in_tray_mode late
  until_true has_main_window "$app_pid" || fail "tray mode with the tray host still to come shows no window"
  close_main_window "$app_pid"
  no_main_window() { ! has_main_window "$app_pid"; }
  until_true no_main_window || fail "the window did not close"
  exited "$app_pid" && fail "closing the window while the tray host was awaited ended the application"
  trayer --edge top --align right --widthtype request --height 24 --SetDockType true 2>"$work/trayer.log" &
  pids+=($!)
  until_true has_tray_icon "$app_pid" || fail "the tray host that came late got no icon"
  exited "$app_pid" && fail "the application ended"
  has_main_window "$app_pid" && fail "a window shows once the tray host came"
  kill -TERM "$app_pid"
  until_true exited "$app_pid" || fail "the run did not quit on SIGTERM"
  wait "$app_pid" || fail "the run exited with $? on SIGTERM"
  echo "with a tray host that came late, the application went to the tray"
  exit 0
fi

if [ "$host" = none ]; then
  launch_in_tray_mode alone
  until_true has_main_window "$app_pid" || fail "tray mode without a tray host shows no window"
  close_main_window "$app_pid"
  until_true exited "$app_pid" || fail "closing the window left the application running without a tray icon"
  wait "$app_pid" || fail "the application exited with $? after its window closed"
  echo "without a tray host, closing the window ended the application"
  exit 0
fi

# 1. Tray-only mode: an icon on the panel, no window.
launch_in_tray_mode first
until_true has_tray_icon "$app_pid" || fail "no tray icon with a size on the panel"
icon=$(tray_icon_of "$app_pid")
eval "$(xdotool getwindowgeometry --shell "$icon")"
echo "tray icon $icon: ${WIDTH}x${HEIGHT} at $X,$Y"
has_main_window "$app_pid" && fail "a window shows in tray-only mode"

# 2. "Show Full App": a click opens the menu; the keys pass the address row to it.
# Under load the keys can reach the menu before it has the keyboard; then the
# menu is still open, so Escape closes it and the click is tried again.
show_full_app() {
  xdotool mousemove --sync $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 1
  until_true has_menu "$app_pid" || fail "the tray menu did not open"
  sleep 0.2
  xdotool key --delay 80 Down Down Return
  for _ in $(seq 1 100); do has_main_window "$app_pid" && return 0; sleep 0.05; done
  xdotool key Escape
  return 1
}
show_full_app || show_full_app || show_full_app || fail "Show Full App did not bring the window back"
echo "the window is back"
stored_mode() {
  python3 -c 'import json, sys; print(json.load(open(sys.argv[1])).get("menuBarOnly"))' \
    "$XDG_CONFIG_HOME/relayden/settings.v1.json" 2>/dev/null || true
}
tray_mode_off() { [ "$(stored_mode)" = False ]; }
until_true tray_mode_off || fail "leaving tray mode was not stored (menuBarOnly: $(stored_mode))"

# 3. Start again in tray mode; a second launch reveals the first one's window and ends.
kill -TERM "$app_pid"
until_true exited "$app_pid" || fail "the first run did not quit on SIGTERM"
wait "$app_pid" || fail "the first run exited with $? on SIGTERM"
launch_in_tray_mode second
first=$app_pid
until_true has_tray_icon "$first" || fail "no tray icon after the restart"
has_main_window "$first" && fail "a window shows after the restart in tray-only mode"
"$app" >"$work/app-third.log" 2>&1 &
second=$!
until_true exited "$second" || fail "the second launch did not end"
wait "$second" || fail "the second launch exited with $?"
until_true has_main_window "$first" || fail "a second launch did not reveal the window"
echo "a second launch revealed the window"
