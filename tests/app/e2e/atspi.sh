# Sourced by the scripts that drive the application through its accessibility tree.
# Needs $work (a temporary folder) and fail(); sets $launcher to the bus launcher's pid.
atspi_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# The system's Python: the one that has the AT-SPI bindings.
walk() { /usr/bin/python3 "$atspi_here/atspi-walk.py" Relayden "$@" || fail "accessibility walk: $*"; }

# The session bus has no service activation, so the accessibility bus starts here.
start_accessibility_bus() {
  "${RELAYDEN_ATSPI_BUS_LAUNCHER:-/usr/libexec/at-spi-bus-launcher}" --launch-immediately >"$work/launcher.out" 2>&1 &
  launcher=$!
  for _ in $(seq 1 100); do
    dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null 2>&1 && break
    sleep 0.05
  done
  export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1
}
