#!/usr/bin/env bash
# Builds the program and runs every test. Installs what a fresh Debian 12
# machine lacks first. Exits non-zero when anything fails.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/packages.sh
scripts/install-deps.sh "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"

build=build
jobs=$(nproc)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DAPPLIANCE_BUILD_TESTS=ON \
    -DAPPLIANCE_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j "$jobs"
QT_QPA_PLATFORM=offscreen ctest --test-dir "$build" --output-on-failure -j "$jobs"

# The suite once more under the address, undefined-behaviour and leak
# sanitizers, then every fuzz target for a bounded time.
scripts/sanitize.sh
scripts/fuzz.sh
