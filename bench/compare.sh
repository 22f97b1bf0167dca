#!/usr/bin/env bash
# The side-by-side comparison (bench/compare.py): installs what only the
# benchmarks need (pandas and sqlite3 from Debian, Node when it is missing;
# the Node packages themselves go into the build tree with npm ci), then
# runs it with the system's Python, which is where Debian's python3-pandas
# lives, even when another python3 comes first on PATH. Run by hand.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=../scripts/packages.sh
source "$here/../scripts/packages.sh"
"$here/../scripts/install-deps.sh" "${BENCH_PACKAGES[@]}"
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
    "$here/../scripts/install-deps.sh" "${BENCH_NODE_PACKAGES[@]}"
fi
python=python3
[ -x /usr/bin/python3 ] && python=/usr/bin/python3
exec "$python" "$here/compare.py" "$@"
