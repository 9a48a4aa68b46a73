#!/bin/bash
# The application's saved key at launch, a keyring that is stopped (SIGSTOP) at
# launch (and a key typed meanwhile, never stored), and quitting (or losing the
# display or the session bus) while the keyring's unlock prompt is open, against a real gnome-keyring (run inside
# keyring-session.sh and xvfb-run). A silent prompter owns the prompt's bus name:
# every prompt the keyring raises shows in its log, and an unlock prompt stays open
# until Relayden leaves it. The keyring must outlive every quit: gnome-keyring 42
# aborts when a client dismisses its open prompt, and the user loses the Secret Service.
# Usage: app-key-at-launch.sh RELAYDEN SILENT_BUS_NAME BRIDGE_SCENARIO launch|quit|lost
#   launch: the key at launch, from an unlocked, a locked, a late, a stopped and no keyring;
#           a key typed while the keyring is stopped, and the next launches; a key whose save
#           waits in a stopped keyring that then ends, and the next launch
#   quit:   quitting (SIGTERM, Ctrl+Q, closing the window) with the unlock prompt or Save Key's open
#   lost:   losing the display, the bridge's jobs ending with the application; losing the display
#           or the session bus with the unlock prompt open
set -euo pipefail
app=$1
silent=$2
scenario=$3
part=$4
work=$(mktemp -d)
here=$(cd "$(dirname "$0")" && pwd)
keyring=""
pid=""
prompter=""
xserver=""
launcher=""
trap 'kill $pid $keyring $prompter $xserver $launcher 2>/dev/null || true; rm -rf "$work"' EXIT

fail() { echo "FAIL: $*"; echo "--- application output"; cat "$work/out" 2>/dev/null || true; exit 1; }
step() { echo "== $*"; }

start_keyring() {
  printf 'relayden-test-password' | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
  keyring=$!
  for _ in $(seq 1 100); do
    dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets \
      org.freedesktop.DBus.Peer.Ping >/dev/null 2>&1 && return 0
    sleep 0.05
  done
  fail "gnome-keyring never came up"
}
# The keyring still runs and answers; fails when it ended (an abort shows as status 134).
keyring_alive() {
  if ! kill -0 "$keyring" 2>/dev/null; then
    local status=0
    wait "$keyring" || status=$?
    fail "gnome-keyring ended (status $status) $*"
  fi
  dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets \
    org.freedesktop.DBus.Peer.Ping >/dev/null 2>&1 || fail "gnome-keyring does not answer $*"
}
stop_keyring() {
  [ -n "$keyring" ] && keyring_alive "before it was stopped"
  kill "$keyring" 2>/dev/null || true
  wait "$keyring" 2>/dev/null || true
  keyring=""
}
lock_keyring() {
  dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets \
    org.freedesktop.Secret.Service.Lock array:objpath:/org/freedesktop/secrets/aliases/default >/dev/null
}
prompts() { grep -c '^call ' "$work/prompter" || true; }
# The window is read and driven through its accessibility tree, and typed into with xdotool.
source "$here/../app/e2e/atspi.sh"
source "$here/../app/e2e/xdotool.sh"
start_accessibility_bus

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
export RELAYDEN_PORT=$port RELAYDEN_BRIDGE_DRIVER=scripted RELAYDEN_BRIDGE_SCENARIO=$scenario

launch() {
  "$app" >"$work/out" 2>&1 &
  pid=$!
}
start_prompter() {
  [ -n "$prompter" ] && { kill "$prompter"; wait "$prompter" 2>/dev/null || true; }
  "$silent" org.gnome.keyring.SystemPrompter >"$work/prompter" &
  prompter=$!
  for _ in $(seq 1 100); do grep -q owned "$work/prompter" && return 0; sleep 0.05; done
  fail "the silent prompter did not start"
}
# The HTTP status of a chat request that carries the placeholder key our installers write.
request() {
  curl -s -o "$work/answer" -w '%{http_code}' --max-time 20 -H 'Authorization: Bearer nimbus-quart' \
    -H 'Content-Type: application/json' -d '{"model":"composer-2.5","messages":[{"role":"user","content":"app:hello"}]}' \
    "http://127.0.0.1:$port/v1/chat/completions" || true
}
# Waits (bounded) until a request answers with status $1.
wait_status() {
  local code=""
  for _ in $(seq 1 ${2:-100}); do
    code=$(request)
    [ "$code" = "$1" ] && return 0
    kill -0 "$pid" 2>/dev/null || fail "the application ended while waiting for status $1"
    sleep 0.2
  done
  fail "status $code, not $1: $(cat "$work/answer" 2>/dev/null)"
}
# Ends the application with $1 (a signal name, "ctrl+q" to quit, or "ctrl+w" to close
# its window) and waits, bounded, for it to go.
quit_with() {
  if [ "$1" = ctrl+q ] || [ "$1" = ctrl+w ]; then
    focus_window "$pid"
    xdotool key "$1"
  else
    kill -s "$1" "$pid"
  fi
  # The application's own shut-down deadline is 5 s; a loaded machine may stretch it, past 60 s it hangs.
  for _ in $(seq 1 600); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$pid" 2>/dev/null && fail "still running 60 s after $1"
  local status=0
  wait "$pid" || status=$?
  [ "$status" = 0 ] || fail "exit status $status after $1"
  pid=""
}

start_prompter
start_keyring
printf 'key_at_launch_0123456789' | secret-tool store --label=Relayden service app.relayden.Relayden account relayden-key
# As after a run that saved the key: a settings file (a key may be in the keyring, so it is waited for).
settings="$XDG_CONFIG_HOME/relayden/settings.v1.json"
mkdir -p "$(dirname "$settings")"
printf '{}\n' >"$settings"

# A fresh keyring, locked, and the application launched with the keyring's locked key.
launch_locked() {
  stop_keyring
  start_keyring
  start_prompter
  lock_keyring
  launch
  walk wait-app
  walk wait label "API key: Key Locked"
  walk wait label "Server On"
}
await_prompt() {
  for _ in $(seq 1 100); do [ "$(prompts)" != 0 ] && break; sleep 0.1; done
  [ "$(prompts)" != 0 ] || fail "no unlock prompt was raised"
}
# The application launched with its unlock prompt open.
open_unlock_prompt() {
  launch_locked
  walk press "Unlock Key"
  await_prompt
}
# Waits, bounded, for the application to end by itself.
wait_gone() {
  for _ in $(seq 1 600); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$pid" 2>/dev/null && fail "still running 60 s after $1"
  wait "$pid" || true
  pid=""
}

launch_part() {
  step "unlocked keyring: ready at launch, no prompt"
  launch
  wait_status 200
  grep -q 'Hello from the bridge' "$work/answer" || fail "answer: $(cat "$work/answer")"
  [ "$(prompts)" = 0 ] || fail "a prompt at launch"
  quit_with TERM

  step "locked keyring: locked at launch, no prompt"
  lock_keyring
  launch
  wait_status 401
  grep -q keychain_locked "$work/answer" || fail "answer: $(cat "$work/answer")"
  sleep 1
  [ "$(request)" = 401 ] || fail "the locked key was read"
  [ "$(prompts)" = 0 ] || fail "a prompt at launch"
  quit_with TERM

  step "keyring started 3 s after the application: ready without the user"
  stop_keyring
  launch
  wait_status 401
  sleep 3
  start_keyring
  wait_status 200
  [ "$(prompts)" = 0 ] || fail "a prompt"
  quit_with TERM

  step "a stopped keyring (SIGSTOP) at launch: the window at once, saying it waits; one instance; the port kept"
  cp "$settings" "$work/settings-before"
  kill -STOP "$keyring"
  launch
  walk wait-app
  walk wait label "Waiting for the system keyring"
  walk wait label "API key: Waiting for Keyring"
  # A second launch that found no instance would run on, and be cut by the time-out.
  timeout 60 "$app" >"$work/second.out" 2>&1 || fail "a second launch did not find the first: $(cat "$work/second.out")"
  wait_status 401 300
  grep -q keychain_locked "$work/answer" || fail "answer: $(cat "$work/answer")"
  grep -q 'waits for the system keyring' "$work/answer" || fail "answer: $(cat "$work/answer")"
  cmp -s "$settings" "$work/settings-before" || fail "the settings changed: $(cat "$settings")"

  step "the keyring still stopped: a new key is used at once, and the run quits before the keyring answered"
  walk press "API key"
  walk focus "password text" "*"
  focus_window "$pid"
  xdotool type --delay 15 key_typed_while_stopped_0123
  walk press "Replace Key"
  wait_status 200
  quit_with TERM
  kill -CONT "$keyring"
  keyring_alive "after a quit while it was stopped"

  step "the next launch says the key typed last was not stored, and leaves the older key locked"
  launch
  walk wait-app
  walk wait label "The key typed last time was not stored*"
  walk wait label "API key: Key Locked"
  wait_status 401
  grep -q keychain_locked "$work/answer" || fail "answer: $(cat "$work/answer")"
  quit_with TERM

  step "that launch ended without acting on it: the next says it again, and Unlock Key takes the older key"
  launch
  walk wait-app
  walk wait label "The key typed last time was not stored*"
  walk press "Unlock Key"
  wait_status 200
  walk gone label "The key typed last time was not stored*"

  step "the keyring ends while a new key's save waits in it: the key is kept for this run only"
  kill -STOP "$keyring"
  walk press "API key"
  walk focus "password text" "*"
  focus_window "$pid"
  xdotool type --delay 15 key_typed_as_the_keyring_ends_0123
  walk press "Replace Key"
  walk described "push button" "API key" "Waiting for the system keyring to store the key"
  kill -KILL "$keyring"
  wait "$keyring" 2>/dev/null || true
  keyring=""
  walk wait label "The system keyring could not store the key; it is kept for this run only."
  wait_status 200
  quit_with TERM

  step "the next launch, the keyring back: it says the key typed last was not stored, and holds the older key"
  start_keyring
  launch
  walk wait-app
  walk wait label "The key typed last time was not stored*"
  walk wait label "API key: Key Locked"
  wait_status 401
  grep -q keychain_locked "$work/answer" || fail "answer: $(cat "$work/answer")"
  quit_with TERM

  step "no keyring at all: a key kept for one run; the next launch offers the key field at once"
  stop_keyring
  rm -rf "$XDG_CONFIG_HOME/relayden"
  launch
  walk wait-app
  walk focus "password text" "Cursor API key"
  focus_window "$pid"
  xdotool type --delay 15 key_for_one_run_0123456789
  walk press "Save Key"
  walk wait label "The system keyring could not store the key; it is kept for this run only."
  wait_status 200
  quit_with TERM
  # A wait for a keyring here (keyringWaitLimit, 60 s) would outlast the walk's limit.
  launch
  walk wait-app
  walk wait label "API key: Needs Key"
  walk focused "password text" "Cursor API key"
  code=$(request)
  [ "$code" = 000 ] || fail "status $code with no key and no server: $(cat "$work/answer" 2>/dev/null)"
  quit_with TERM
  echo "key at launch: ok"
}

quit_part() {
  for how in TERM ctrl+q ctrl+w; do
    step "the unlock prompt open, nobody answers it: $how ends the application, the keyring lives on"
    open_unlock_prompt
    quit_with "$how"
    if curl -s --max-time 2 "http://127.0.0.1:$port/health" >/dev/null; then fail "port $port still answers"; fi
    keyring_alive "after $how with the prompt open"
  done

  step "Save Key into the locked keyring, its unlock prompt open: TERM ends the application, the keyring lives on"
  launch_locked
  walk press "API key"
  walk focus "password text" "*"
  focus_window "$pid"
  xdotool type --delay 15 key_replacement_0123456789
  walk press "Replace Key"
  await_prompt
  quit_with TERM
  keyring_alive "after a quit with the save's prompt open"

  step "the next launch says the key typed last time was not stored"
  launch
  walk wait-app
  walk wait label "The key typed last time was not stored*"
  quit_with TERM
  echo "quit with the prompt open: ok"
}

# An X server of this script's own, made the display, for a test that takes it away.
start_own_display() {
  rm -f "$work/display"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 3>"$work/display" >/dev/null 2>&1 &
  xserver=$!
  for _ in $(seq 1 100); do [ -s "$work/display" ] && break; sleep 0.05; done
  shared_display=$DISPLAY
  export DISPLAY=:$(cat "$work/display")
}
# A process that has ended (a zombie until it is waited for) or is gone.
exited() { local state; state=$(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null) || return 0; [ -z "$state" ] || [ "$state" = Z ]; }

lost_part() {
  step "ready, with jobs its bridge left running: losing the display ends the application and every job"
  # As "node", a runtime that starts two jobs of their own, one that ignores SIGTERM, then runs the bridge.
  node=$(command -v node) || fail "node is not installed"
  mkdir -p "$work/bin"
  printf '#!/bin/sh\nsetsid sleep 1000 & echo $! >> "%s"\n' "$work/jobs" >"$work/bin/node"
  printf 'setsid sh -c '"'"'trap "" TERM; exec sleep 1000'"'"' & echo $! >> "%s"\n' "$work/jobs" >>"$work/bin/node"
  printf 'exec "%s" "$@"\n' "$node" >>"$work/bin/node"
  chmod +x "$work/bin/node"
  start_own_display
  shared_path=$PATH
  export PATH="$work/bin:$PATH"
  launch
  export PATH=$shared_path
  wait_status 200
  # Two for each launch (one that lost its port to another program ended its own).
  [ "$(wc -l <"$work/jobs")" -ge 2 ] || fail "the bridge's jobs did not start"
  kill -9 "$xserver"
  wait_gone "the display went away"
  export DISPLAY=$shared_display
  for job in $(cat "$work/jobs"); do
    for _ in $(seq 1 100); do exited "$job" && break; sleep 0.1; done
    exited "$job" || fail "job $job of the bridge outlived the application"
  done

  step "the unlock prompt open: losing the display ends the application"
  start_own_display
  open_unlock_prompt
  kill -9 "$xserver"
  wait_gone "the display went away"
  export DISPLAY=$shared_display
  keyring_alive "after the display went away"

  step "the unlock prompt open: losing the session bus ends the application"
  open_unlock_prompt
  bus=$(dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.DBus | awk '{print $2}')
  kill -9 "$bus"
  wait_gone "the session bus went away"
  echo "display or bus lost with the prompt open: ok"
}

case "$part" in
  launch) launch_part ;;
  quit) quit_part ;;
  lost) lost_part ;;
  *) fail "unknown part: $part" ;;
esac
