#!/usr/bin/env bash
# Starts the unpacked package on a virtual display with the sample category
# files in its data folder, presses "Загрузить из файла" and then
# "С подарком" as a user would, checks that the sample records are listed,
# and saves the picture of the window. With a category index (0 to 5) it
# then lists that category too and takes the picture there. The packaging
# test takes its picture into the build tree; docs/take-screenshot.sh takes
# the README's pictures with it on purpose, so there is one way of taking
# them.
# Usage: screenshot-installed.sh <unpacked root> <work dir> <samples dir> <out.png> [category]
set -euo pipefail
root=$1 work=$2 samples=$3 out=$4 category=${5:-3}
source "$(dirname "$0")/xvfb-session.sh"

home=$work/screenshot-home
rm -rf "$home"
mkdir -p "$home/.local/share/ru.applianceshop.Records"
cp "$samples"/*.txt "$home/.local/share/ru.applianceshop.Records/"
start_xvfb
start_installed "$root" "$home"
wait_for_window MyForm 20 || {
    cat "$home/program.log"
    exit 1
}

# The first rows of the view grid, below the tallest column headers: one
# colour while the grid lists nothing, text once it lists records.
snapshot_rows() {
    local geometry
    geometry=$(xdotool getwindowgeometry --shell "$window_id" |
        awk -F= '/^WIDTH/ { w = $2 } /^HEIGHT/ { h = $2 }
                 END { printf "%dx%d+%d+%d", 900 * w / 1138, 50 * h / 377, 170 * w / 1138, 88 * h / 377 }')
    import -window "$window_id" -crop "$geometry" +repage "$1"
}
# wait_for_rows <earlier snapshot> <what>: waits until the rows list records
# and differ from that snapshot, and leaves them in $work/rows.png.
wait_for_rows() {
    local tenths=0
    while [ $tenths -lt 100 ]; do
        if failure_reported; then
            echo "FAIL: the program reported a failure instead of listing $2"
            return 1
        fi
        snapshot_rows "$work/rows.png"
        if [ "$(identify -format '%k' "$work/rows.png")" -gt 1 ] &&
            ! compare -metric AE "$1" "$work/rows.png" null: 2>/dev/null; then
            return 0
        fi
        sleep 0.1
        tenths=$((tenths + 1))
    done
    echo "FAIL: the grid does not list $2"
    return 1
}

failures=0
snapshot_rows "$work/rows-at-start.png"
[ "$(identify -format '%k' "$work/rows-at-start.png")" -eq 1 ] || {
    echo "FAIL: the grid shows something before any command"
    failures=$((failures + 1))
}

click_on_page 6 270 120 23 # "Загрузить из файла"
wait_for_rows "$work/rows-at-start.png" "the loaded records" || failures=$((failures + 1))
cp "$work/rows.png" "$work/rows-after-load.png"
click_on_page 6 93 97 23 # "С подарком"
wait_for_rows "$work/rows-after-load.png" "the gift records" || failures=$((failures + 1))
# The category buttons stand 29 pixels apart, «С доставкой» at the top; the
# gift records listed first make sure that the grid changes.
if [ "$category" != 3 ]; then
    cp "$work/rows.png" "$work/rows-gift.png"
    click_on_page 6 $((6 + 29 * category)) 97 23
    wait_for_rows "$work/rows-gift.png" "the records of category $category" ||
        failures=$((failures + 1))
fi

if failure_reported; then
    echo "FAIL: the program reported a failure"
    failures=$((failures + 1))
fi

# Without the time stamps ImageMagick would write, the picture changes only
# when the window does. A failed run keeps its picture in the work folder and
# leaves the published one alone.
import -window "$window_id" -define png:exclude-chunks=date,time -strip "$work/installed.png"
if [ $failures -gt 0 ]; then
    echo "the window as it was: $work/installed.png"
    exit 1
fi
cp "$work/installed.png" "$out"
echo "saved $out"
