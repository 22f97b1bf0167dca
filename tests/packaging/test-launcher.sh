#!/usr/bin/env bash
# Runs the launcher the desktop entry starts, in a tree laid out like an
# installed prefix, with a stand-in program that reports where it was started.
# Usage: test-launcher.sh <launcher> <bin dir> <libexec dir>  (dirs relative to the prefix)
set -euo pipefail
launcher=$1 bindir=$2 libexecdir=$3
id=ru.applianceshop.Records

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
mkdir -p "$prefix/$bindir" "$prefix/$libexecdir/$id"
installed=$prefix/$libexecdir/$id/launch-in-data-folder
cp "$launcher" "$installed"
chmod +x "$installed"
cat >"$prefix/$bindir/appliance-records" <<'PROGRAM'
#!/bin/sh
pwd >"$REPORT"
exit "${EXIT_WITH:-0}"
PROGRAM
chmod +x "$prefix/$bindir/appliance-records"

failures=0
# expect <case> <expected working directory> <command...>: the command, run
# with a fresh report, must start the program in that directory.
expect() {
    local name=$1 want=$2
    shift 2
    rm -f "$scratch/report"
    if ! REPORT=$scratch/report "$@"; then
        echo "FAIL: $name: the launcher failed"
        failures=$((failures + 1))
    elif [ "$(cat "$scratch/report" 2>/dev/null)" != "$want" ]; then
        echo "FAIL: $name: started in '$(cat "$scratch/report" 2>/dev/null)', expected '$want'"
        failures=$((failures + 1))
    else
        echo "ok: $name"
    fi
}

home=$scratch/home
mkdir -p "$home" "$scratch/elsewhere"
expect "XDG_DATA_HOME names the data folder" "$scratch/xdg/$id" \
    env HOME="$home" XDG_DATA_HOME="$scratch/xdg" "$installed"
expect "without XDG_DATA_HOME the folder is under ~/.local/share" "$home/.local/share/$id" \
    env -u XDG_DATA_HOME HOME="$home" "$installed"
expect "an empty XDG_DATA_HOME counts as unset" "$home/.local/share/$id" \
    env HOME="$home" XDG_DATA_HOME= "$installed"

# The first start made the six category files, empty.
for name in Delivery.txt NotDelivery.txt Discount.txt Gift.txt Util.txt Repair.txt; do
    if [ ! -f "$scratch/xdg/$id/$name" ] || [ -s "$scratch/xdg/$id/$name" ]; then
        echo "FAIL: the first start did not leave an empty $name"
        failures=$((failures + 1))
    fi
done

echo "1;2;белый;Чайник;Bosch;3;4;5;6;" >"$scratch/xdg/$id/Delivery.txt"
rm "$scratch/xdg/$id/Gift.txt"
expect "a folder from an earlier start is used again" "$scratch/xdg/$id" \
    env HOME="$home" XDG_DATA_HOME="$scratch/xdg" "$installed"
grep -q Чайник "$scratch/xdg/$id/Delivery.txt" || {
    echo "FAIL: the files of an earlier start are gone"
    failures=$((failures + 1))
}
if [ -e "$scratch/xdg/$id/Gift.txt" ]; then
    echo "FAIL: a file removed from an existing folder came back"
    failures=$((failures + 1))
fi

ln -s "$installed" "$scratch/elsewhere/link-to-launcher"
relative=$(realpath --relative-to="$scratch/elsewhere" "$installed")
expect "started by a relative path it still finds the program" "$scratch/xdg/$id" \
    env -C "$scratch/elsewhere" HOME="$home" XDG_DATA_HOME="$scratch/xdg" "$relative"
expect "started through a symbolic link it still finds the program" "$scratch/xdg/$id" \
    env HOME="$home" XDG_DATA_HOME="$scratch/xdg" "$scratch/elsewhere/link-to-launcher"

status=0
env HOME="$home" REPORT=/dev/null EXIT_WITH=3 "$installed" || status=$?
if [ $status -ne 3 ]; then
    echo "FAIL: the launcher returned $status, not the program's exit code 3"
    failures=$((failures + 1))
fi

exit $((failures > 0))
