#!/usr/bin/env bash
# Starts the unpacked package as the desktop menu does, on a virtual display,
# with an empty home, and checks that its main window appears with the icon,
# running in the user's data folder, and that a first «Загрузить из файла»
# finds the six category files the launcher made, empty, with no error.
# Also that it runs on the allocator it was linked with.
# Usage: test-start-installed.sh <unpacked root> <work dir>
set -euo pipefail
root=$1 work=$2
source "$(dirname "$0")/xvfb-session.sh"

home=$work/start-home
rm -rf "$home"
start_xvfb
start_installed "$root" "$home"
if ! wait_for_window MyForm 20; then
    cat "$home/program.log"
    exit 1
fi
echo "window \"MyForm\" is shown (id $window_id)"

failures=0
data_folder=$home/.local/share/ru.applianceshop.Records
running_in=$(readlink "/proc/$program_pid/cwd")
if [ "$running_in" != "$data_folder" ]; then
    echo "FAIL: the program runs in '$running_in', not in the data folder '$data_folder'"
    failures=$((failures + 1))
fi
# The program's allocator is the one it was linked with, not glibc's: a
# package whose binary lost it would still run, only slower.
# PROGRAM_ALLOCATOR=glibc: a sanitizer build, which links none.
if [ "${PROGRAM_ALLOCATOR:-mimalloc}" = mimalloc ] &&
    ! grep -q 'libmimalloc\.so' "/proc/$program_pid/maps"; then
    echo "FAIL: the program runs without mimalloc"
    failures=$((failures + 1))
fi
# Qt hands the window's icon to the window system only when it could draw it,
# so this also shows that the SVG icon renders. The property may follow the
# window's mapping by a moment (much more under the sanitizers): wait a little.
# (The property is read whole before matching: with pipefail, grep -q quitting
# early would fail xprop's pipe even on a match.)
has_icon() {
    local properties
    properties=$(xprop -id "$window_id" _NET_WM_ICON 2>/dev/null) || return 1
    [[ $properties == *'_NET_WM_ICON(CARDINAL) = '* ]]
}
icon_shown=false
for _ in $(seq 100); do
    if has_icon; then
        icon_shown=true
        break
    fi
    sleep 0.1
done
if ! $icon_shown; then
    echo "FAIL: the window carries no icon"
    failures=$((failures + 1))
fi

click_on_page 6 270 120 23 # "Загрузить из файла"
# A failure would show its message within a moment of the click; that none
# came can only be seen once the moment has passed.
sleep 1
if failure_reported; then
    echo "FAIL: the first load reported a failure"
    failures=$((failures + 1))
fi
for name in Delivery.txt NotDelivery.txt Discount.txt Gift.txt Util.txt Repair.txt; do
    if [ ! -f "$data_folder/$name" ] || [ -s "$data_folder/$name" ]; then
        echo "FAIL: the data folder has no empty $name"
        failures=$((failures + 1))
    fi
done
exit $((failures > 0))
