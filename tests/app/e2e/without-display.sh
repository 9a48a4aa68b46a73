#!/bin/sh
# Where no display opens (none named, or one no X server answers): --help and --version answer,
# and a launch ends at once with status 1 and one line that says so, not with Qt's abort and a
# core dump, and writes no settings.
# Usage: without-display.sh RELAYDEN_BINARY
set -eu
relayden=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset WAYLAND_DISPLAY QT_QPA_PLATFORM XDG_SESSION_TYPE
# A display no X server answers: far above the numbers xvfb-run picks.
n=4242
while [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
version=$(sed -n 's/.*set(RELAYDEN_APP_VERSION "\(.*\)").*/\1/p' "$(dirname "$0")/../../../src/app/CMakeLists.txt")
noDisplay="relayden: no display could be opened (%s); relayden-server runs the local server alone."

failures=0
# case | DISPLAY ("-": unset) | argument | status | lines | the first line
while IFS='|' read -r name display argument status lines first; do
  if [ "$display" = - ]; then unset DISPLAY; else export DISPLAY="$display"; fi
  set +e
  # shellcheck disable=SC2086 # an empty argument is none
  "$relayden" $argument >"$work/out" 2>&1
  got=$?
  set -e
  gotLines=$(wc -l <"$work/out")
  gotFirst=$(head -n 1 "$work/out")
  wrong=
  [ "$got" = "$status" ] || wrong=yes
  [ "$lines" = many ] || [ "$gotLines" = "$lines" ] || wrong=yes
  [ "$gotFirst" = "$first" ] || wrong=yes
  if [ -n "$wrong" ]; then
    echo "$name: status $got (not $status), $gotLines lines (not $lines), first: $gotFirst (not $first)"
    sed 's/^/  | /' "$work/out"
    failures=$((failures + 1))
  fi
  [ ! -e "$XDG_CONFIG_HOME/relayden" ] || { echo "$name: wrote settings"; failures=$((failures + 1)); }
done <<TABLE
help|-|--help|0|many|Usage: $relayden [options]
version|-|--version|0|1|Relayden $version
no display named|-||1|1|$(printf "$noDisplay" "DISPLAY is not set")
a display no X server answers|:$n||1|1|$(printf "$noDisplay" "DISPLAY=:$n")
help with that display|:$n|--help|0|many|Usage: $relayden [options]
TABLE
[ "$failures" = 0 ] || exit 1
echo "without a display: ok"
