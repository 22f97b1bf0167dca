#!/usr/bin/env bash
# Builds the Debian package from the configured build tree and unpacks it into
# a scratch root, which the other packaging tests inspect and run.
# Usage: unpack-package.sh <CPackConfig.cmake> <work dir>
set -euo pipefail
config=$1 work=$2

rm -rf "$work"
mkdir -p "$work"
cpack -G DEB --config "$config" -B "$work/out" >"$work/cpack.log" 2>&1 || {
    cat "$work/cpack.log"
    exit 1
}
debs=("$work"/out/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || {
    echo "expected one package, found: ${debs[*]}"
    exit 1
}
mv "${debs[0]}" "$work/package.deb"
dpkg-deb -x "$work/package.deb" "$work/root"
echo "unpacked $(dpkg-deb -f "$work/package.deb" Package) $(dpkg-deb -f "$work/package.deb" Version)"
