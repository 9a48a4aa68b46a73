#!/bin/sh
# Runs a command on a D-Bus session bus of its own, with a temporary HOME and
# XDG_RUNTIME_DIR, no display (so no unlock prompt window can ever appear) and no
# service activation (so no Secret Service starts unless the test starts one).
# Usage: keyring-session.sh program [arguments...]
set -eu
root=$(mktemp -d "${TMPDIR:-/tmp}/relayden-keyring-XXXXXX")
trap 'rm -rf "$root"' EXIT INT TERM
mkdir -m 700 "$root/home" "$root/runtime" "$root/services"
cat > "$root/session.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$root/runtime</listen>
  <servicedir>$root/services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL SSH_AUTH_SOCK
export HOME="$root/home" XDG_RUNTIME_DIR="$root/runtime" XDG_CONFIG_HOME="$root/home/.config" \
  XDG_DATA_HOME="$root/home/.local/share"
status=0
dbus-run-session --config-file="$root/session.conf" -- "$@" || status=$?
exit $status
