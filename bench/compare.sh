#!/usr/bin/env bash
# Runs bench/compare.py with the system's Python, which is where Debian's
# python3-pandas lives, even when another python3 comes first on PATH.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
python=python3
[ -x /usr/bin/python3 ] && python=/usr/bin/python3
exec "$python" "$here/compare.py" "$@"
