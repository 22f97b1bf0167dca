#!/usr/bin/env bash
# Builds the whole program and its test suite a second time, under
# AddressSanitizer, UndefinedBehaviorSanitizer and LeakSanitizer, and runs
# every test there. Any report fails the test it comes from, and this script.
#
# SANITIZE_BUILD_DIR  build directory (default build-asan)
# SANITIZE_CXX        compiler (default g++)
# SANITIZE_CTEST_ARGS ctest arguments choosing the tests (default "-LE style": the
#                     style check reads sources, which sanitizers cannot change)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

build=${SANITIZE_BUILD_DIR:-build-asan}
cxx=${SANITIZE_CXX:-g++}
jobs=$(nproc)
flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -O1 -g"

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DAPPLIANCE_BUILD_TESTS=ON \
    -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build "$build" -j "$jobs"

# Leaks are reported at exit; only the suppressions' system libraries are
# let off (see the file for why).
# intercept_strndup=0: libxkbcommon-x11, which Qt's X11 plugin loads when a
# test runs the program on a real X server, hands strndup a buffer without a
# terminating zero, which the interceptor reads past; our code calls no strndup.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:check_initialization_order=1:intercept_strndup=0"
export LSAN_OPTIONS="suppressions=$root/tests/reliability/lsan-suppressions.txt:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export QT_QPA_PLATFORM=offscreen
# shellcheck disable=SC2086
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 900 ${SANITIZE_CTEST_ARGS:--LE style}
