# Sourced by test.sh: runs its steps one after another, each timed, and
# prints the times at the end, or at the step that failed.
#
# run_step NAME COMMAND...   runs COMMAND; on failure prints the times so
#                            far and exits with its status
# print_step_times           the table of steps and the total

step_times=()
steps_started=$SECONDS

minutes_and_seconds() {
    printf '%d:%02d' $(($1 / 60)) $(($1 % 60))
}

print_step_times() {
    echo
    echo "test.sh on $(nproc) cores:"
    local line
    for line in "${step_times[@]}"; do
        echo "  $line"
    done
    printf '  %-24s %s\n' "total" "$(minutes_and_seconds $((SECONDS - steps_started)))"
}

run_step() {
    local name=$1
    shift
    local started=$SECONDS status=0
    echo "== $name"
    "$@" || status=$?
    local took
    took=$(minutes_and_seconds $((SECONDS - started)))
    if [ "$status" -ne 0 ]; then
        step_times+=("$(printf '%-24s %s  FAILED (exit %d)' "$name" "$took" "$status")")
        print_step_times
        exit "$status"
    fi
    step_times+=("$(printf '%-24s %s' "$name" "$took")")
}
