# Sourced by the scripts that find the application's windows, and send it keys, with
# xdotool. Needs $work (a temporary folder) and fail().
# xdotool 3.20160805 dies (BadWindow) on any window destroyed while it searches, ours or
# not, and `key --window` on a window that goes before the key's release is sent (a
# window that quits on the key): searches are made again, and keys are sent as the
# keyboard sends them (XTest) to the window that has the keyboard, naming none.

# The ids of process $1's visible windows that match all further search options, one a line
# (this xdotool's search takes a window that matches any one of them unless told --all).
visible_windows() {
  local pid=$1 out until=$((SECONDS + 60))
  shift
  while :; do
    out=$(xdotool search --all --onlyvisible --pid "$pid" "$@" 2>&1) || true
    case $out in
      *BadWindow*) ;;
      *)
        grep -vx '[0-9]*' <<<"$out" >&2 || true
        grep -x '[0-9][0-9]*' <<<"$out" || true
        return 0
        ;;
    esac
    [ "$SECONDS" -lt "$until" ] || { echo "xdotool search failed for 60 s: $out" >&2; return 1; }
    sleep 0.05
  done
}

# The id of process $1's main window, or nothing while it shows none.
main_window() { visible_windows "$1" --name '^Relayden$' | head -1; }

# Gives process $1's main window the keyboard, for the keys sent next (`xdotool key` or
# `type` with no --window). Looked up again while the process runs, for up to 60 s.
focus_window() {
  local window until=$((SECONDS + 60))
  while [ "$SECONDS" -lt "$until" ]; do
    kill -0 "$1" 2>/dev/null || fail "the application ended before its window took the keyboard"
    window=$(main_window "$1" 2>>"$work/xdotool") || true
    [ -n "$window" ] && timeout 10 xdotool windowfocus --sync "$window" 2>>"$work/xdotool" && return 0
    sleep 0.2
  done
  fail "the window never took the keyboard: $(tail -3 "$work/xdotool" 2>/dev/null)"
}
