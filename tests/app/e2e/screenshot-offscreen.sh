#!/bin/sh
# --screenshot draws offscreen whatever display the environment names: with no X
# server at all and the X platform asked for, it still writes the window's picture.
# Usage: screenshot-offscreen.sh RELAYDEN_BINARY
set -eu
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb "$1" --screenshot "$work/window.png"
size=$(python3 -c 'import struct, sys; d = open(sys.argv[1], "rb").read(24); print("%dx%d" % struct.unpack(">II", d[16:24]))' "$work/window.png")
[ "$size" = 893x592 ] || { echo "picture of $size, not 893x592"; exit 1; }
[ ! -e "$XDG_CONFIG_HOME/relayden" ] || { echo "the screenshot run wrote settings"; exit 1; }
echo "screenshot offscreen: ok"
