#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build, run and test Relayden.
# Idempotent: packages already present are skipped.
set -euo pipefail
cd "$(dirname "$0")/.."

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi

packages=(
  build-essential cmake ninja-build pkg-config git ccache
  libicu-dev libre2-dev libssl-dev libcurl4-openssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  curl nodejs npm python3 python3-jsonschema util-linux
  wrk nginx-light
  libsecret-1-dev gnome-keyring libsecret-tools dbus dbus-x11
  qt6-base-dev qt6-declarative-dev qt6-svg-dev libgl1-mesa-dev
  qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-layouts qml6-module-qtquick-window
  qml6-module-qtqml-workerscript qml6-module-qtquick-templates qml6-module-qtquick-shapes qml6-module-qttest
  qml6-module-qtquick-dialogs qml6-module-qt-labs-platform qt6-qpa-plugins
  xvfb xauth xdotool x11-utils trayer imagemagick desktop-file-utils
  at-spi2-core gir1.2-atspi-2.0 python3-gi
  protobuf-compiler python3-yaml libyaml-dev libtomlplusplus-dev locales ripgrep
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# A machine that already has node/npm from elsewhere keeps them.
if command -v node >/dev/null 2>&1; then
  missing=("${missing[@]/nodejs}"); missing=("${missing[@]/npm}")
fi
filtered=()
for p in "${missing[@]}"; do [ -n "$p" ] && filtered+=("$p"); done
if [ ${#filtered[@]} -gt 0 ]; then
  echo "installing: ${filtered[*]}"
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${filtered[@]}"
fi

# npm packages of the tests (real clients, the real coding agents in tests/agents, Bun for the bridge
# program): every package.json under tests/ and scripts/ gets its own node_modules, reinstalled when
# the manifest is newer. A node_modules with no package.json beside it is left from an older layout
# (the agents once had a folder each, a gigabyte apiece) and goes.
if [ "${RELAYDEN_SETUP_NPM:-1}" = 1 ]; then
  find tests scripts -name node_modules -type d -prune | while read -r modules; do
    [ -f "$(dirname "$modules")/package.json" ] || { echo "removing stale $modules"; rm -rf "$modules"; }
  done
  find tests scripts -name package.json -not -path '*/node_modules/*' | sort | while read -r manifest; do
    dir=$(dirname "$manifest")
    (cd "$dir" && { [ -d node_modules ] && [ node_modules -nt package.json ] || npm install --no-audit --no-fund --loglevel=error; })
  done
fi
