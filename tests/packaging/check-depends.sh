#!/usr/bin/env bash
# Checks the package's dependencies: those computed from the binary by
# shlibdeps (so they carry minimum versions), and those the program loads at
# run time, which no tool can see: Qt's Russian translations and the SVG
# plugins that draw its icon; and what it recommends: libsecret, which
# QtKeychain loads at run time to reach the desktop's keyring, and GNOME
# Keyring, a keyring to reach. PROGRAM_ALLOCATOR=glibc (a sanitizer build)
# expects no mimalloc.
# Usage: check-depends.sh <package.deb>
set -euo pipefail
depends=$(dpkg-deb -f "$1" Depends)
echo "Depends: $depends"
failures=0
# One dependency per line, as "name" or "name (>= version)".
listed=$(echo "$depends" | tr ',' '\n' | sed 's/^ *//; s/ *$//')
while read -r package versioned; do
    [ -n "$package" ] || continue
    line=$(echo "$listed" | awk -v name="$package" '$1 == name')
    if [ -z "$line" ]; then
        echo "FAIL: $package is not a dependency"
        failures=$((failures + 1))
    elif [ "$versioned" = versioned ] && [[ $line != *'(>= '* ]]; then
        echo "FAIL: $package carries no minimum version, so shlibdeps did not compute it"
        failures=$((failures + 1))
    fi
done <<LIST
libqt6widgets6 versioned
libqt6gui6 versioned
libqt6core6 versioned
libstdc++6 versioned
libc6 versioned
libpq5 versioned
libqt6keychain1 versioned
qt6-translations-l10n plain
libqt6svg6 plain
$([ "${PROGRAM_ALLOCATOR:-mimalloc}" = mimalloc ] && echo "libmimalloc2.0 versioned")
LIST
recommends=$(dpkg-deb -f "$1" Recommends)
echo "Recommends: $recommends"
recommended=$(echo "$recommends" | tr ',' '\n' | sed 's/^ *//; s/ .*//')
for package in libsecret-1-0 gnome-keyring; do
    if ! grep -qx "$package" <<<"$recommended"; then
        echo "FAIL: $package is not recommended"
        failures=$((failures + 1))
    fi
done
exit $((failures > 0))
