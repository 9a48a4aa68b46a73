#!/bin/sh
# cmake --install puts the programs, the bridge program and its keeper, the desktop
# entry and the icon in their places, and the desktop entry is valid.
# Usage: installed-layout.sh BUILD_DIR
set -eu
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$1" --prefix "$prefix" >/dev/null
for f in bin/relayden bin/relayden-server share/relayden/cursor-sdk-local-agent-bridge.mjs \
         libexec/relayden/relayden-bridge-keeper \
         share/applications/app.relayden.Relayden.desktop \
         share/icons/hicolor/scalable/apps/app.relayden.Relayden.svg; do
  [ -f "$prefix/$f" ] || { echo "missing: $f"; exit 1; }
done
[ -x "$prefix/bin/relayden" ] || { echo "bin/relayden is not executable"; exit 1; }
desktop-file-validate "$prefix/share/applications/app.relayden.Relayden.desktop"
echo "installed layout: ok"
