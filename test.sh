#!/usr/bin/env bash
# Builds the program and runs every test. Installs what a fresh Debian 12
# machine lacks first. Exits non-zero when anything fails, a compiler
# warning included (the "ci" preset of CMakePresets.json). Prints how long
# each step took and the total.
#
# TEST_BUILD_DIR build directory of the normal build (default build-ci, the
#                preset's)
set -euo pipefail
cd "$(dirname "$0")"
source scripts/packages.sh
source scripts/steps.sh

run_step "install packages" scripts/install-deps.sh "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"

build=${TEST_BUILD_DIR:-build-ci}
jobs=$(nproc)
build_normal() {
    cmake --preset ci -B "$build" >/dev/null
    cmake --build "$build" -j "$jobs"
}
run_step "build" build_normal
eval "$(scripts/test-preset.py ci)"
run_step "tests" ctest --test-dir "$build" -j "$jobs" "${ctest_args[@]}" -LE style
# The style check once, here: the sanitizer runs leave it out, and a
# developer's `ctest --preset default` does too.
run_step "style" ctest --test-dir "$build" "${ctest_args[@]}" -L style

# The suite once more under the address, undefined-behaviour and leak
# sanitizers; the threaded suites under the thread sanitizer; then every
# fuzz target for a bounded time.
run_step "asan: build and tests" scripts/sanitize.sh
run_step "tsan: build and tests" scripts/tsan.sh
run_step "fuzz: build and runs" scripts/fuzz.sh
print_step_times
