#!/bin/bash
# The desktop application end to end under an X server of its own (run inside
# keyring-session.sh and with-keyring.sh, then xvfb-run), driven through its
# accessibility tree as a screen reader sees it: start with no key, type a key
# into the window and save it, see the server answer, find the key in the
# keyring and not in the settings file, reach the menus, the key dialog and the
# rows below the fold from the keyboard, install an agent, switch tray-only mode
# on and off, quit with Ctrl+Q.
# Usage: desktop-e2e.sh RELAYDEN_BINARY BRIDGE_SCENARIO
set -euo pipefail
app=$1
scenario=$2
key=key_desktop_e2e_0123
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
pid="" launcher=""
trap 'kill $pid $launcher 2>/dev/null || true; rm -rf "$work"' EXIT

fail() { echo "FAIL: $*"; echo "--- application output"; cat "$work/out" || true; exit 1; }
source "$here/atspi.sh"
source "$here/xdotool.sh"
start_accessibility_bus
# Keys for the application's window, which takes the keyboard first.
keys() { focus_window "$pid"; xdotool key "$@"; }

port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
export RELAYDEN_PORT=$port RELAYDEN_BRIDGE_DRIVER=scripted RELAYDEN_BRIDGE_SCENARIO=$scenario
"$app" >"$work/out" 2>&1 &
pid=$!

walk wait-app
walk wait label "API key: Needs Key"
walk wait label "Server Off"
walk focus "password text" "Cursor API key"
# Only the field says it has the focus; a label takes none; no scroll bar while all is in sight.
walk focused "password text" "Cursor API key"
walk states label "Server Off" -focusable
walk gone "scroll bar" ""
focus_window "$pid"
xdotool type --delay 15 "$key"
# Any client on the accessibility bus reads the field: the typed key never shows.
walk secret "Cursor API key" "$key"
walk press "Save Key"
walk wait label "API key: Ready"
# The key button says what the check found, not only its colour.
walk described "push button" "API key" "Verified: Composer routing responded."
walk wait label "Server On"
# What the window shows, read as a screen reader reads it.
walk wait label "Listening on http://127.0.0.1:$port/v1"
walk wait label "Chat address: http://127.0.0.1:$port/v1/chat/completions"
walk wait label "OpenCode: *"

# The keyboard alone. A row below the fold is not on screen until the keyboard reaches it.
walk states label "pi: *" -showing
walk focus "push button" "Install pi"
walk focused "push button" "Install pi"
walk wait label "pi: *"
# F10 opens the first menu, Alt and a title's underlined letter that menu, either at its
# first row, which Return runs; the About box closes with Escape and the keyboard is back.
for opener in F10 alt+r; do
  keys "$opener"
  walk focused "menu item" "About Relayden"
  keys Return
  walk wait alert "About Relayden"
  xdotool key Escape
  walk gone alert "About Relayden"
  walk focused "push button" "Install pi"
done
keys alt+w
walk focused "menu item" "Show Relayden"
keys Escape
walk focused "push button" "Install pi"
# The key dialog: one dialog named for the key, the window's buttons disabled under it,
# and the keyboard back on the key button once it closes.
walk focus "push button" "API key"
keys space
walk focused "password text" "Cursor API key"
walk wait dialog "API Key"
walk gone dialog ""
walk states "push button" "Copy Chat address" -enabled
keys Escape
walk gone dialog "API Key"
walk focused "push button" "API key"

models=$(curl -sf "http://127.0.0.1:$port/v1/models") || fail "no answer from /v1/models"
grep -q '"composer-2.5"' <<<"$models" || fail "model list: $models"
[ "$(secret-tool lookup service app.relayden.Relayden account relayden-key)" = "$key" ] || fail "key not in the keyring"
settings="$XDG_CONFIG_HOME/relayden/settings.v1.json"
[ -f "$settings" ] || fail "no settings file"
if grep -q "$key" "$settings"; then fail "the settings file holds the key"; fi
# The bridge process the server warmed up: under its keeper, a child of the application.
bridge=""
for _ in $(seq 1 100); do
  keepers=$(pgrep -d, -P "$pid" || true)
  [ -n "$keepers" ] && bridge=$(pgrep -P "$keepers" -f cursor-sdk-local-agent-bridge || true)
  [ -n "$bridge" ] && break
  sleep 0.1
done
[ -n "$bridge" ] || fail "no bridge process"

# A picture of the window beside the running application: it leaves the
# settings and the running instance alone.
cp "$settings" "$work/settings-before"
"$app" --screenshot "$work/window.png" >"$work/screenshot.out" 2>&1 || { cat "$work/screenshot.out"; fail "the screenshot run failed"; }
[ -s "$work/window.png" ] || fail "no picture written"
cmp -s "$settings" "$work/settings-before" || fail "the screenshot run changed the settings file"
kill -0 "$pid" 2>/dev/null || fail "the application ended during the screenshot run"
curl -sf "http://127.0.0.1:$port/v1/models" >/dev/null || fail "the application stopped answering on port $port"
timeout 20 "$app" >"$work/second.out" 2>&1 || fail "a second launch did not end: the instance lock is gone"

# Installing writes the agent's provider entry and the row then says so.
walk press "Install OpenCode"
walk wait "push button" "Installed OpenCode"
grep -q "127.0.0.1:$port" "$XDG_CONFIG_HOME/opencode/opencode.json" || fail "no provider entry in OpenCode's configuration"

walk focus "push button" "Run as a system tray app"
keys space
walk described "push button" "Run as a system tray app" on
# With no tray on this display the window stays and a notice says why; Dismiss from
# the keyboard gives it back to the switch.
walk focus "push button" "Dismiss"
keys space
walk gone "push button" "Dismiss"
walk focused "push button" "Run as a system tray app"
walk press "Run as a system tray app"
walk described "push button" "Run as a system tray app" off

keys ctrl+q
for _ in $(seq 1 600); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$pid" 2>/dev/null; then fail "still running after Ctrl+Q"; fi
wait "$pid" || fail "exit status $?"
if curl -s "http://127.0.0.1:$port/health" >/dev/null; then fail "port $port still answers"; fi
for b in $bridge; do
  if kill -0 "$b" 2>/dev/null; then fail "bridge process $b outlived the application"; fi
done
echo "desktop end to end: ok"
