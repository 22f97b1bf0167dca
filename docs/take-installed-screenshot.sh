#!/usr/bin/env bash
# Retakes docs/installed.png: the Debian package built and unpacked, then the
# installed program under Xvfb with the sample files loaded and «С подарком»
# listed (tests/packaging/screenshot-installed.sh). Needs the packages of
# scripts/packages.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build"
ctest --test-dir "$build" -R '^packaging\.screenshot$' --output-on-failure
cp "$build/tests/packaging/package/installed-screenshot.png" docs/installed.png
echo "docs/installed.png"
