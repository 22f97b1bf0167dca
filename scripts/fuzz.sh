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
# FUZZ_TIMEOUT   seconds one input may take before it counts as a hang
#                (default 10; a hunt beside other heavy work wants more)
#
# A hunting run (FUZZ_SEED=0, usually with a long FUZZ_SECONDS) gets settings
# that hold for hours: AddressSanitizer's quarantine of freed memory kept
# small (by default it grows to 256 MB and then the resident size keeps
# creeping up with every input, which capped earlier hunts at libFuzzer's
# memory limit), a malloc limit that catches one runaway input, and a higher
# limit for the process as a whole.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-20}
seed=${FUZZ_SEED:-1}
timeout=${FUZZ_TIMEOUT:-10}
jobs=${FUZZ_JOBS:-$(nproc)}
build=${FUZZ_BUILD_DIR:-build-fuzz}
cxx=$(command -v clang++-14 || command -v clang++)

cmake -S fuzz -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
cmake --build "$build" -j "$(nproc)"

asan_options=detect_leaks=1:abort_on_error=1
limits="-rss_limit_mb=2560"
if [ "$seed" = 0 ]; then
    asan_options=$asan_options:quarantine_size_mb=16:malloc_context_size=8
    limits="-rss_limit_mb=6144 -malloc_limit_mb=2048"
fi

targets=${FUZZ_TARGETS:-$(ls fuzz/corpus)}
mkdir -p "$build/findings" "$build/logs"

# One target: the committed seeds are read, what the run adds goes to the
# build directory's own corpus, so the tree stays untouched.
run_target() {
    local target=$1
    local work="$build/corpus/$target"
    mkdir -p "$work"
    # shellcheck disable=SC2086
    if ASAN_OPTIONS=$asan_options UBSAN_OPTIONS=print_stacktrace=1 \
        "$build/$target" -max_total_time="$seconds" -seed="$seed" -timeout="$timeout" $limits \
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
export build seconds seed timeout asan_options limits

printf '%s\n' $targets | xargs -P "$jobs" -I{} bash -c 'run_target "$1"' _ {}
