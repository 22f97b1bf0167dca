# Sourced by the tests that start the installed program on a virtual X
# display. Each test gets its own display, picked by Xvfb itself, so tests can
# run side by side; everything started here is stopped on exit.
#
# start_xvfb: starts Xvfb and exports DISPLAY.
# start_installed <root> <home>: starts the unpacked package's launcher with
#   that home folder, as the desktop menu would; sets program_pid.
# wait_for_window <title> <seconds>: waits until a top-level window of that
#   title is mapped; sets window_id.

started_pids=()
stop_started() {
    local pid
    for pid in "${started_pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${started_pids[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
}
trap stop_started EXIT

start_xvfb() {
    local display_file
    display_file=$(mktemp)
    Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$display_file" 2>/dev/null &
    started_pids+=($!)
    local waited=0
    until [ -s "$display_file" ]; do
        sleep 0.1
        waited=$((waited + 1))
        [ $waited -lt 100 ] || {
            echo "FAIL: Xvfb did not start"
            exit 1
        }
    done
    export DISPLAY=":$(cat "$display_file")"
    rm -f "$display_file"
}

start_installed() {
    local root=$1 home=$2
    mkdir -p "$home"
    # Qt comes from the system; only the program and its launcher come from
    # the unpacked package.
    env -u QT_QPA_PLATFORM -u XDG_DATA_HOME HOME="$home" \
        "$root/usr/libexec/ru.applianceshop.Records/launch-in-data-folder" \
        >"$home/program.log" 2>&1 &
    program_pid=$!
    started_pids+=($program_pid)
}

wait_for_window() {
    local title=$1 seconds=$2 tenths=0
    window_id=
    while [ $tenths -lt $((seconds * 10)) ]; do
        window_id=$(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | head -n 1 || true)
        [ -n "$window_id" ] && return 0
        kill -0 "$program_pid" 2>/dev/null || {
            echo "FAIL: the program ended before its window appeared"
            return 1
        }
        sleep 0.1
        tenths=$((tenths + 1))
    done
    echo "FAIL: no window \"$title\" within $seconds s"
    return 1
}

# Window coordinates of the middle of a control on the View tab, from its
# place in the layout: the tab control stands at (12, 12) and Qt's tab widget
# puts its page 2 pixels right of that and 23 below, under the tab bar. The
# window scales the whole layout to its font, each axis by its own factor,
# which its size gives: the layout's window is 1138 × 377. Each button is at
# least 23 scaled pixels high, so a few pixels' difference in the tab bar's
# height or in another style still hits it.
click_on_page() {
    local width height x y
    eval "$(xdotool getwindowgeometry --shell "$window_id" | grep -E '^(WIDTH|HEIGHT)=')"
    width=$WIDTH height=$HEIGHT
    x=$(awk -v w="$width" -v p="$1" -v s="$3" 'BEGIN { printf "%d", (14 + p + s / 2) * w / 1138 + 0.5 }')
    y=$(awk -v h="$height" -v p="$2" -v s="$4" 'BEGIN { printf "%d", (35 + p + s / 2) * h / 377 + 0.5 }')
    xdotool mousemove --window "$window_id" "$x" "$y" click 1
}

# The program reports a failed command in a dialog titled "Ошибка".
failure_reported() {
    xdotool search --onlyvisible --name '^Ошибка$' >/dev/null 2>&1
}
