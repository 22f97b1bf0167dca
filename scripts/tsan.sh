#!/usr/bin/env bash
# Builds the program and its tests under ThreadSanitizer and runs the suites
# labelled "tsan": the store, the parallel load, sort, filter and save, and
# the job runner, none of which starts a QApplication. Qt's libraries are not
# built for ThreadSanitizer, so code that runs inside Qt's event loop or its
# threads would report Qt's own synchronisation as races; these suites call
# only Qt's value types and file classes from threads of our own. Nor may a
# suite start a program through QProcess (the database's suites do, for their
# PostgreSQL cluster and the program's command line): Qt 6.4 starts it with
# clone(CLONE_VM | CLONE_VFORK), whose child runs in the parent's memory and
# thread-local state, ThreadSanitizer's own included, until its exec; from
# then on the sanitizer no longer sees the locks of the thread that started it
# (a program of three lines shows it), so that every hand-off from that
# thread to a worker is reported as a race. Any report fails the test it
# comes from, and this script.
#
# TSAN_BUILD_DIR  build directory (default build-tsan, the preset's)
# TSAN_CXX        compiler (default g++)
# TSAN_CTEST_ARGS more ctest arguments, e.g. "-R store_test"
set -euo pipefail
cd "$(dirname "$0")/.."

build=${TSAN_BUILD_DIR:-build-tsan}
jobs=$(nproc)
configure=(--preset tsan -B "$build")
[ -n "${TSAN_CXX:-}" ] && configure+=(-DCMAKE_CXX_COMPILER="$TSAN_CXX")
cmake "${configure[@]}" >/dev/null
# Only what the labelled suites run: the rest of the program is built and
# tested under the other sanitizers.
cmake --build "$build" -j "$jobs" --target tsan_suites

# ThreadSanitizer maps its shadow memory at fixed addresses; with address
# space layout randomisation at its widest (Linux 6.x default of 32 bits)
# the program's own mappings can land there and it stops before main. Run
# without randomisation where the kernel allows, as TSan's own docs advise.
run=()
if setarch "$(uname -m)" -R true 2>/dev/null; then
    run=(setarch "$(uname -m)" -R)
fi
eval "$(scripts/test-preset.py tsan)"
# shellcheck disable=SC2086
"${run[@]}" ctest --test-dir "$build" -j "$jobs" "${ctest_args[@]}" ${TSAN_CTEST_ARGS:-}
