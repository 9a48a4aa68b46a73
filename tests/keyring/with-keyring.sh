#!/bin/sh
# Runs a command with gnome-keyring serving the Secret Service on the current
# session bus, its login keyring created and unlocked with a test password.
set -eu
printf 'relayden-test-password' | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
daemon=$!
trap 'kill "$daemon" 2>/dev/null || true' EXIT INT TERM
for i in $(seq 1 100); do
  dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets \
    org.freedesktop.DBus.Peer.Ping >/dev/null 2>&1 && break
  sleep 0.05
done
"$@"
