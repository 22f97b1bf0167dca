#!/usr/bin/env bash
# Builds the libFuzzer targets in fuzz/ with clang and runs each of them for a
# bounded time, several at once where there are cores for it. Exits non-zero
# when any target finds a crash, a sanitizer report or a broken property; the
# input that shows it is kept in the build directory's findings/.
#
# FUZZ_SECONDS   time per target (default 20)
# FUZZ_SEED      libFuzzer's random seed (default 1, so that a test run tries
#                the same inputs every time and fails only on a change; 0 picks
#                a new seed each run, for hunting)
# FUZZ_JOBS      targets run at once (default: the number of cores)
# FUZZ_BUILD_DIR build directory (default build-fuzz)
# FUZZ_TARGETS   space-separated subset of targets (default: all)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-20}
seed=${FUZZ_SEED:-1}
jobs=${FUZZ_JOBS:-$(nproc)}
build=${FUZZ_BUILD_DIR:-build-fuzz}
cxx=$(command -v clang++-14 || command -v clang++)

cmake -S fuzz -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
cmake --build "$build" -j "$(nproc)"

targets=${FUZZ_TARGETS:-$(ls fuzz/corpus)}
mkdir -p "$build/findings" "$build/logs"

# One target: the committed seeds are read, what the run adds goes to the
# build directory's own corpus, so the tree stays untouched.
run_target() {
    local target=$1
    local work="$build/corpus/$target"
    mkdir -p "$work"
    if ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
        "$build/$target" -max_total_time="$seconds" -seed="$seed" -timeout=10 -rss_limit_mb=2560 \
        -print_final_stats=1 -artifact_prefix="$build/findings/$target-" \
        "$work" "fuzz/corpus/$target" >"$build/logs/$target.log" 2>&1; then
        local execs cov corpus
        execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/logs/$target.log")
        cov=$(grep -o 'cov: [0-9]*' "$build/logs/$target.log" | tail -1)
        corpus=$(ls "$work" | wc -l)
        echo "fuzz $target: ${seconds}s, $execs runs, $cov, corpus $corpus inputs, no finding"
    else
        echo "fuzz $target: FINDING (see $build/logs/$target.log)"
        grep -E 'property broken|ERROR|SUMMARY|runtime error|Test unit written' \
            "$build/logs/$target.log" | head -20
        return 1
    fi
}
export -f run_target
export build seconds seed

printf '%s\n' $targets | xargs -P "$jobs" -I{} bash -c 'run_target "$1"' _ {}
