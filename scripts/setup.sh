#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build, run and test Relayden.
# Idempotent: packages already present are skipped.
set -euo pipefail
cd "$(dirname "$0")/.."

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi

packages=(
  build-essential cmake ninja-build pkg-config git ccache
  libicu-dev libssl-dev libcurl4-openssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  curl nodejs npm python3 python3-jsonschema util-linux
  wrk nginx-light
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

# Real clients for the end-to-end tests.
if [ "${RELAYDEN_SETUP_NPM:-1}" = 1 ] && [ -f tests/node/package.json ]; then
  (cd tests/node && { [ -d node_modules ] && [ node_modules -nt package.json ] || npm install --no-audit --no-fund --loglevel=error; })
fi

# Bun, so the bridge program's tests also run it under Bun.
if [ "${RELAYDEN_SETUP_NPM:-1}" = 1 ] && [ -f scripts/bridge-tests/package.json ]; then
  (cd scripts/bridge-tests && { [ -d node_modules ] && [ node_modules -nt package.json ] || npm install --no-audit --no-fund --loglevel=error; })
fi
