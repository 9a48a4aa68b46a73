#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds Relayden and runs the desktop application (or, with no
# display, its loopback server alone).
set -euo pipefail
cd "$(dirname "$0")/.."
RELAYDEN_SETUP_NPM=0 bash scripts/setup.sh
build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DRELAYDEN_BENCH=OFF >/dev/null
# Agent runs go through the bridge program, as in the application.
export RELAYDEN_BRIDGE_DRIVER="${RELAYDEN_BRIDGE_DRIVER:-sdk}"
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  cmake --build "$build" -j "$(nproc)" --target relayden
  exec "$build/src/app/relayden" "$@"
fi
echo "No display (DISPLAY and WAYLAND_DISPLAY are unset): running the local server alone." >&2
cmake --build "$build" -j "$(nproc)" --target relayden-server
exec "$build/src/server/relayden-server" --port "${RELAYDEN_PORT:-8787}" --fallback 20 "$@"
