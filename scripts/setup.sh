#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks for Relayden.
#
#   bash scripts/setup.sh run    what building and running it needs (scripts/run.sh)
#   bash scripts/setup.sh test   that, the test suite's and the benchmarks' tools, and the tests'
#                                npm packages (scripts/test.sh; the default)
#
# Idempotent: packages already present are skipped, npm folders already up to date are left alone.
set -euo pipefail
cd "$(dirname "$0")/.."

group="${1:-test}"
case "$group" in
  run | test) ;;
  *) echo "usage: $0 [run|test]" >&2; exit 2 ;;
esac

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi

# Building and running: the compiler, the libraries the build links, Qt 6 with the QML modules
# the window imports, Node for the bridge program (npm installs the agent service's SDK beside
# it), and a Secret Service for the key.
run_packages=(
  build-essential cmake ninja-build pkg-config
  libicu-dev libre2-dev libssl-dev libcurl4-openssl-dev libsecret-1-dev libyaml-dev libtomlplusplus-dev
  qt6-base-dev qt6-declarative-dev libgl1-mesa-dev qt6-qpa-plugins libqt6svg6
  qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-templates qml6-module-qtquick-layouts
  qml6-module-qtquick-window qml6-module-qtquick-shapes qml6-module-qtqml-workerscript
  qml6-module-qtqml qml6-module-qtqml-models
  nodejs npm
  dbus gnome-keyring libsecret-tools
)
# The tests and benchmarks: test frameworks, the fuzzers' compiler, real clients and checkers, an
# X server with a tray host and the accessibility bus for the window's tests. nginx, which only
# bench/server-load.sh compares against, is not here: Debian starts it on port 80 once installed.
test_packages=(
  git ccache
  libgtest-dev libgmock-dev libbenchmark-dev wrk
  clang libclang-rt-14-dev
  curl python3 python3-jsonschema python3-yaml protobuf-compiler util-linux locales ripgrep
  dbus-x11 xvfb xauth xdotool x11-utils trayer desktop-file-utils
  at-spi2-core gir1.2-atspi-2.0 python3-gi
)

packages=("${run_packages[@]}")
if [ "$group" = test ]; then packages+=("${test_packages[@]}"); fi
missing=()
for p in "${packages[@]}"; do
  # A machine that already has node or npm from elsewhere keeps them.
  case "$p" in
    nodejs) command -v node >/dev/null 2>&1 && continue ;;
    npm) command -v npm >/dev/null 2>&1 && continue ;;
  esac
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm packages of the tests (real clients, the real coding agents in tests/agents, Bun for the bridge
# program): every package.json under tests/ gets its own node_modules, reinstalled when the manifest
# or its lock file is newer, exactly as locked (npm ci) where a lock file exists. A node_modules
# there with no package.json beside it is left from an older layout (the agents once had a folder
# each, a gigabyte apiece) and goes. The agent service's SDK installed
# beside the bridge program (scripts/node_modules) is the user's and stays.
if [ "$group" = test ]; then
  find tests -name node_modules -type d -prune | while read -r modules; do
    [ -f "$(dirname "$modules")/package.json" ] || { echo "removing stale $modules"; rm -rf "$modules"; }
  done
  find tests -name package.json -not -path '*/node_modules/*' | sort | while read -r manifest; do
    dir=$(dirname "$manifest")
    (
      cd "$dir"
      if [ -d node_modules ] && [ node_modules -nt package.json ] && { [ ! -f package-lock.json ] || [ node_modules -nt package-lock.json ]; }; then
        exit 0
      fi
      # The agents' CLIs name platform packages with no version among their optional
      # dependencies, which npm ci cannot match with any lock file; npm install still takes the
      # locked versions there.
      if [ ! -f package-lock.json ] || ! npm ci --no-audit --no-fund --loglevel=silent; then
        npm install --no-audit --no-fund --loglevel=error
      fi
      # npm ci may leave the folder's time older than the manifest it installed.
      touch node_modules
    )
  done
fi
