#!/usr/bin/env bash
# Builds the whole program and its test suite a second time, under
# AddressSanitizer, UndefinedBehaviorSanitizer and LeakSanitizer (the "asan"
# preset of CMakePresets.json), and runs every test there. Any report fails
# the test it comes from, and this script.
#
# SANITIZE_BUILD_DIR  build directory (default build-asan, the preset's)
# SANITIZE_CXX        compiler (default g++)
# SANITIZE_CTEST_ARGS more ctest arguments choosing the tests (the preset
#                     leaves out the style check, which reads sources that
#                     sanitizers cannot change)
#
# The test preset's sanitizer options: leaks are reported at exit; only the
# suppressions' system libraries are let off (see the file for why).
# intercept_strndup=0: libxkbcommon-x11, which Qt's X11 plugin loads when a
# test runs the program on a real X server, hands strndup a buffer without a
# terminating zero, which the interceptor reads past; our code calls no
# strndup.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${SANITIZE_BUILD_DIR:-build-asan}
jobs=$(nproc)
configure=(--preset asan -B "$build")
[ -n "${SANITIZE_CXX:-}" ] && configure+=(-DCMAKE_CXX_COMPILER="$SANITIZE_CXX")
cmake "${configure[@]}" >/dev/null
cmake --build "$build" -j "$jobs"

eval "$(scripts/test-preset.py asan)"
# shellcheck disable=SC2086
ctest --test-dir "$build" -j "$jobs" "${ctest_args[@]}" ${SANITIZE_CTEST_ARGS:-}
