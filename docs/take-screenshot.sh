#!/usr/bin/env bash
# Retakes the pictures of docs/: the Debian package built and unpacked, then
# the installed program under Xvfb with the sample files loaded, driven as a
# user would by the packaging test's own driver
# (tests/packaging/screenshot-installed.sh): «С доставкой» listed for
# docs/window.png (the README), «С подарком» for docs/installed.png (the
# README and the user guide). Then the window once more, at an application
# font of 16 pixels, for docs/window-16px.png (the README and the guide), by
# the window-screenshot tool, which sets that font as a desktop would and
# grabs the window. Needs the packages of scripts/packages.sh.
# Usage: docs/take-screenshot.sh [build dir]   (default build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
cmake --preset default -B "$build" >/dev/null
cmake --build "$build"
ctest --test-dir "$build" -R '^packaging\.package$' --output-on-failure >/dev/null
package=$build/tests/packaging/package
driver=tests/packaging/screenshot-installed.sh
"$driver" "$package/root" "$package" samples docs/window.png 0
"$driver" "$package/root" "$package" samples docs/installed.png 3
cmake --build "$build" --target window-screenshot
xvfb-run -a -s "-screen 0 1920x1080x24" env -u QT_QPA_PLATFORM \
    "$build/tests/window/window-screenshot" samples docs/window-16px.png 3 16
# The window at 144 DPI on a 1366 x 768 laptop screen, as it opens fitted to
# the screen, and with «Таблицы по размеру окна» on and the window maximised;
# and the search's results (the guide and the README).
laptop=(xvfb-run -a -s "-screen 0 1366x768x24" env -u QT_QPA_PLATFORM QT_FONT_DPI=144)
"${laptop[@]}" "$build/tests/window/window-screenshot" samples docs/window-144dpi.png 0 0
"${laptop[@]}" "$build/tests/window/window-screenshot" samples docs/window-maximised.png 3 0 maximised
"${laptop[@]}" "$build/tests/window/window-screenshot" samples docs/search.png 0 0 "search:бел"
# The window on a database (a throwaway cluster of the tool's own with the
# samples imported; a record corrected here and on another workstation) and
# «Подключение к базе данных» after «Проверить» (the README and the guide).
# In a session with a keyring of its own, made in a temporary folder, so that
# the dialog shows «Запомнить пароль в связке ключей» as on a desktop.
cmake --build "$build" --target database-window-screenshot
keyring_home=$(mktemp -d)
HOME=$keyring_home XDG_DATA_HOME=$keyring_home XDG_RUNTIME_DIR=$keyring_home \
    dbus-run-session -- sh -c 'printf picture | gnome-keyring-daemon --unlock \
        --components=secrets >/dev/null && exec "$@"' sh \
    xvfb-run -a -s "-screen 0 1920x1080x24" env -u QT_QPA_PLATFORM \
    "$build/tests/database/database-window-screenshot" samples docs/window-database.png \
    docs/connection-dialog.png 0
rm -rf "$keyring_home"
