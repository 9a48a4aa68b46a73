#!/bin/bash
# Runs a test program on an X display with an accessibility bus, so Qt's AT-SPI
# bridge is active and sends accessibility events (inside dbus-run-session and xvfb-run).
# Usage: with-accessibility-bus.sh PROGRAM [ARGS]
set -euo pipefail
work=$(mktemp -d)
launcher=""
trap 'kill $launcher 2>/dev/null || true; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
source "$(dirname "$0")/../e2e/atspi.sh"
start_accessibility_bus
QT_QPA_PLATFORM=xcb "$@"
