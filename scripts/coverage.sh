#!/usr/bin/env bash
# Builds the program and its tests with gcov's counters (the "coverage"
# preset), runs the tests (not the style and packaging checks, which run no
# code of ours) and prints gcovr's summary of the lines and branches of our
# own sources that they ran. The figure is for reading, not a gate: no
# threshold fails the run. Not part of ./test.sh, which already builds the
# program four times.
#
# COVERAGE_BUILD_DIR build directory (default build-coverage, the preset's)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
scripts/install-deps.sh "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" gcovr

build=${COVERAGE_BUILD_DIR:-build-coverage}
jobs=$(nproc)
# An earlier run's counters would add to this run's.
[ -d "$build" ] && find "$build" -name '*.gcda' -delete
cmake --preset coverage -B "$build" >/dev/null
cmake --build "$build" -j "$jobs"
eval "$(scripts/test-preset.py coverage)"
ctest --test-dir "$build" -j "$jobs" "${ctest_args[@]}" || echo "coverage: some tests failed; the summary counts what ran"

# Our sources only: not the tests, benchmarks, fuzz targets or generated
# files. The report per file goes to the build directory; the summary (lines
# and branches run) to the terminal. The counters are updated atomically
# (the preset's -fprofile-update=atomic), since the load and the jobs count on
# many threads at once; gcov of g++ 12 still prints a few branch counts that
# gcovr 5.2 cannot read, which it skips instead of stopping.
gcovr --root . --object-directory "$build" -j "$jobs" --print-summary \
    --exclude 'tests/' --exclude 'bench/' --exclude 'fuzz/' --exclude "$build/" \
    --exclude-unreachable-branches --exclude-throw-branches --gcov-ignore-parse-errors \
    --txt "$build/coverage.txt"
echo "coverage: per file in $build/coverage.txt"
