#!/usr/bin/env bash
# Builds the program and starts it with data/ as its working directory.
# Installs what a fresh Debian 12 desktop lacks first. On first use data/ is
# filled with the sample category files from samples/.
#
# RUN_BUILD_DIR build directory (default build, the "default" preset's)
set -euo pipefail
cd "$(dirname "$0")"
source scripts/packages.sh
scripts/install-deps.sh "${BUILD_PACKAGES[@]}"

build=${RUN_BUILD_DIR:-build}
cmake --preset default -B "$build" >/dev/null
cmake --build "$build" -j "$(nproc)" --target appliance-records

mkdir -p data
if [ -z "$(ls -A data)" ] && [ -d samples ]; then
    cp samples/*.txt data/
fi
cd data
exec ../"$build"/app/appliance-records "$@"
