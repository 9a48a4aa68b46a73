#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds Relayden and runs the desktop application (or, with no
# display, its loopback server alone).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh run
build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DRELAYDEN_TESTS=OFF -DRELAYDEN_BENCH=OFF >/dev/null
# Everything `cmake --install build/release` installs: the application and the server.
cmake --build "$build" -j "$(nproc)"
# Agent runs go through the bridge program, as in the application.
export RELAYDEN_BRIDGE_DRIVER="${RELAYDEN_BRIDGE_DRIVER:-sdk}"
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$build/src/app/relayden" "$@"
fi
echo "No display (DISPLAY and WAYLAND_DISPLAY are unset): running the local server alone." >&2
exec "$build/src/server/relayden-server" --port "${RELAYDEN_PORT:-8787}" --fallback 20 "$@"
