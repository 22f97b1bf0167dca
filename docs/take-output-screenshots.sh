#!/usr/bin/env bash
# Takes the user guide's pictures of the output commands: the program runs
# on a virtual X display (Xvfb) in a scratch folder with 2,000 generated
# records per category, and is driven as the operator would, by the mouse
# and the keyboard (xdotool); ImageMagick's `import` takes each picture.
# Run by hand when the window changes; no test runs it.
#   docs/output-totals.png   the totals of «Цена» in the tab bar
#   docs/output-copy.png     the grid's context menu with every command
#   docs/output-export.png   the outcome of «Экспорт…» to an XLSX book
#   docs/output-print.png    the print preview
#   docs/output-summary.png  «Сводка» as it opens, its table and its chart
# Needs the packages of scripts/packages.sh (TEST_PACKAGES).
# Usage: docs/take-output-screenshots.sh [build dir]   (default build-ci)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-ci}
cmake --preset ci -B "$build" >/dev/null
cmake --build "$build" --target appliance-records generate-sample-files
source tests/packaging/xvfb-session.sh

work=$(mktemp -d)
cleanup() {
    stop_started
    rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/data" "$work/home"
"$build/bench/generate-sample-files" "$work/data" 2000 >/dev/null

start_xvfb
# Its own home, so that the export's last folder and Qt's file dialog
# history stay out of the user's settings.
program=$(realpath "$build/app/appliance-records")
(cd "$work/data" && exec env -u QT_QPA_PLATFORM HOME="$work/home" \
    XDG_CONFIG_HOME="$work/home/.config" XDG_STATE_HOME="$work/home/.state" \
    "$program" >"$work/program.log" 2>&1) &
program_pid=$!
started_pids+=($program_pid)
wait_for_window MyForm 20 || {
    cat "$work/program.log"
    exit 1
}
form_id=$window_id

# The picture of the window and of whatever stands over it (menus, dialogs
# without a window manager to frame them), cut to the window's place.
take_window_area() {
    eval "$(xdotool getwindowgeometry --shell "$form_id")"
    import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$1"
}
# Waits until the top-level window named $1 shows and has painted, and
# gives it the keyboard; sets named_id.
wait_named() {
    local tenths=0
    named_id=
    while [ -z "$named_id" ] && [ $tenths -lt 100 ]; do
        named_id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1 || true)
        sleep 0.1
        tenths=$((tenths + 1))
    done
    [ -n "$named_id" ] || {
        echo "FAIL: no window \"$1\""
        exit 1
    }
    sleep 1
    xdotool windowfocus --sync "$named_id"
}
focus_form() { xdotool windowfocus --sync "$form_id"; }
# A cell of the view grid by its row and column, the columns about
# 107 pixels wide (968 pixels for the nine of «С доставкой»), the rows
# below the two-line captions.
click_cell() {
    click_on_page $((132 + 107 * $2)) $((6 + 40 + 30 * $1)) 100 20
}

click_on_page 6 270 120 23 # «Загрузить из файла»
sleep 2
click_on_page 6 6 97 23 # «С доставкой»
sleep 1
click_cell 1 0 # a price: the totals of «Цена»
sleep 1
take_window_area docs/output-totals.png

# The context menu over the grid.
xdotool mousemove --window "$form_id" 400 160 click 3
sleep 1
take_window_area docs/output-copy.png
xdotool key Escape
sleep 0.5

# The export: the file dialog takes the name it offers, as an XLSX book;
# the picture shows the outcome under the buttons.
focus_form
xdotool key ctrl+e
wait_named "Экспорт записей"
xdotool key End
xdotool type --delay 50 .xlsx
xdotool key Return
sleep 3
take_window_area docs/output-export.png

focus_form
xdotool key ctrl+p
wait_named "Печать — С доставкой"
import -window "$named_id" +repage docs/output-print.png
xdotool key Escape
sleep 0.5

focus_form
xdotool key ctrl+g
wait_named "Сводка — С доставкой"
import -window "$named_id" +repage docs/output-summary.png
xdotool key Escape

# Without the time stamps ImageMagick writes, a picture changes only when
# the window does.
for picture in docs/output-{totals,copy,export,print,summary}.png; do
    mogrify -define png:exclude-chunks=date,time "$picture"
done
echo "took docs/output-*.png"
