#!/usr/bin/env bash
# Retakes docs/window.png: the window under Xvfb with the sample files loaded
# and the first category listed. Needs the packages of scripts/packages.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target window-screenshot
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp samples/*.txt "$work"/
xvfb-run -a -s "-screen 0 1280x480x24" \
    "$build"/app/window-screenshot "$work" "$PWD/docs/window.png"
echo "docs/window.png"
