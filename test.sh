#!/usr/bin/env bash
# Builds the program and runs every test. Installs what a fresh Debian 12
# machine lacks first. Exits non-zero when anything fails, a compiler
# warning included (the "ci" preset of CMakePresets.json).
#
# TEST_BUILD_DIR build directory of the normal build (default build-ci, the
#                preset's)
set -euo pipefail
cd "$(dirname "$0")"
source scripts/packages.sh
scripts/install-deps.sh "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"

build=${TEST_BUILD_DIR:-build-ci}
jobs=$(nproc)
cmake --preset ci -B "$build" >/dev/null
cmake --build "$build" -j "$jobs"
eval "$(scripts/test-preset.py ci)"
ctest --test-dir "$build" -j "$jobs" "${ctest_args[@]}"

# The suite once more under the address, undefined-behaviour and leak
# sanitizers; the threaded suites under the thread sanitizer; then every
# fuzz target for a bounded time.
scripts/sanitize.sh
scripts/tsan.sh
scripts/fuzz.sh
