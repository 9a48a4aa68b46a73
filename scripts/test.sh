#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds the test build (AddressSanitizer +
# UndefinedBehaviorSanitizer) and the Release build of scripts/run.sh, and runs the whole suite.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh test
jobs=$(nproc)
build=build/test
# A warning in our own code fails this build (RELAYDEN_WERROR), so the tree stays free of them.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DRELAYDEN_SANITIZE=ON -DRELAYDEN_BENCH=OFF \
  -DRELAYDEN_FUZZ="${RELAYDEN_FUZZ:-ON}" -DRELAYDEN_WERROR=ON >/dev/null
cmake --build "$build" -j "$jobs"
# What scripts/run.sh builds, warnings as errors too: the optimiser warns about code the
# unoptimised test build never shows it. A folder of its own, so run.sh's keeps its options.
cmake -S . -B build/release-check -G Ninja -DCMAKE_BUILD_TYPE=Release -DRELAYDEN_TESTS=OFF -DRELAYDEN_BENCH=OFF \
  -DRELAYDEN_WERROR=ON >/dev/null
cmake --build build/release-check -j "$jobs"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
cd "$build"
ctest -j "$((jobs * 2))" --output-on-failure --timeout 600 "$@"
