#!/usr/bin/env bash
# Runs lintian over the package: any error fails; warnings and notes are
# printed for the record.
# Usage: run-lintian.sh <package.deb>
set -euo pipefail
deb=$1
# As root lintian wants to drop to another user; --allow-root keeps it simple
# in CI, which runs as root.
lintian --allow-root --fail-on error --info "$deb"
