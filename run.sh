#!/usr/bin/env bash
# Builds the program and starts it with data/ as its working directory.
# Installs what a fresh Debian 12 desktop lacks first. On first use data/ is
# filled with the sample category files from samples/.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/packages.sh
scripts/install-deps.sh "${BUILD_PACKAGES[@]}"

build=build
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target appliance-records

mkdir -p data
if [ -z "$(ls -A data)" ] && [ -d samples ]; then
    cp samples/*.txt data/
fi
cd data
exec ../"$build"/app/appliance-records "$@"
