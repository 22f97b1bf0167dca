#!/usr/bin/env bash
# Holds the code style: every C++ file of the repository must be formatted by
# the repository's .clang-format, and every compiled one must pass clang-tidy
# with the checks chosen in .clang-tidy.
# Usage: scripts/check-style.sh <build dir with compile_commands.json>
# Prints each offending file and exits non-zero when any check fails.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: $0 <build dir>}
database=$build/compile_commands.json
[ -f "$database" ] || {
    echo "no $database: configure the build first"
    exit 2
}

# Every C++ file under version control; in an unpacked copy without git,
# every one outside the build trees.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t sources < <(git ls-files -- '*.h' '*.cpp')
else
    mapfile -t sources < <(find . -path './build*' -prune -o \( -name '*.h' -o -name '*.cpp' \) -print |
        sed 's|^\./||' | sort)
fi

status=0
echo "clang-format: ${#sources[@]} files"
if ! clang-format --dry-run --Werror "${sources[@]}"; then
    echo "clang-format: run 'clang-format -i' on the files above"
    status=1
fi

# clang-tidy needs each file's compile flags, so it checks the sources the
# build compiles (headers through them); generated files are not ours.
root=$(pwd)
mapfile -t compiled < <(for source in "${sources[@]}"; do
    [[ $source == *.cpp ]] && grep -qF "\"file\": \"$root/$source\"" "$database" && echo "$source"
done)
echo "clang-tidy: ${#compiled[@]} files"
# A source unchanged since a clean run, headers and configuration included,
# is not analysed again (scripts/tidy-cached.py says how it knows).
if ! scripts/tidy-cached.py "$build" "${compiled[@]}"; then
    echo "clang-tidy: fix the findings above"
    status=1
fi
exit $status
