#!/usr/bin/env bash
# Checks what the unpacked package installs: exactly the expected files, the
# programs executable, and the desktop entry, icon and metainfo naming each
# other consistently, so that the menu entry starts the packaged launcher
# with the packaged icon.
# Usage: check-installed-files.sh <unpacked root>
set -euo pipefail
root=$1
id=ru.applianceshop.Records
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

expected="usr/bin/appliance-records
usr/libexec/$id/launch-in-data-folder
usr/share/appliance-records/appliance-records-schema.sql
usr/share/applications/$id.desktop
usr/share/doc/appliance-records/changelog.Debian.gz
usr/share/doc/appliance-records/connection-dialog.png
usr/share/doc/appliance-records/copyright
usr/share/doc/appliance-records/installed.png
usr/share/doc/appliance-records/output-copy.png
usr/share/doc/appliance-records/output-export.png
usr/share/doc/appliance-records/output-print.png
usr/share/doc/appliance-records/output-summary.png
usr/share/doc/appliance-records/output-totals.png
usr/share/doc/appliance-records/user-guide.ru.html
usr/share/doc/appliance-records/window-16px.png
usr/share/doc/appliance-records/window-database.png
usr/share/icons/hicolor/scalable/apps/$id.svg
usr/share/man/man1/appliance-records.1.gz
usr/share/metainfo/$id.metainfo.xml"
actual=$(cd "$root" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort)
if [ "$actual" != "$expected" ]; then
    fail "installed files differ from the expected list"
    diff <(echo "$expected") <(echo "$actual") || true
fi

for program in usr/bin/appliance-records "usr/libexec/$id/launch-in-data-folder"; do
    [ -x "$root/$program" ] || fail "$program is not executable"
done
[ "$(head -c 4 "$root/usr/bin/appliance-records" | od -An -c | tr -d ' ')" = '177ELF' ] ||
    fail "usr/bin/appliance-records is not a compiled program"

desktop="$root/usr/share/applications/$id.desktop"
entry() { sed -n "s/^$1=//p" "$desktop"; }
exec_line=$(entry Exec)
case "$exec_line" in
/*) [ -x "$root$exec_line" ] || fail "Exec=$exec_line is not a program in the package" ;;
*) fail "Exec=$exec_line is not an absolute path" ;;
esac
[ "$exec_line" = "/usr/libexec/$id/launch-in-data-folder" ] ||
    fail "Exec=$exec_line does not start the launcher"
[ "$(entry Icon)" = "$id" ] || fail "Icon=$(entry Icon) does not name the installed icon"
[ "$(entry 'Name\[ru\]')" = "Учёт бытовой техники" ] || fail "Russian name is '$(entry 'Name\[ru\]')'"
[ "$(entry Name)" = "Appliance Records" ] || fail "English name is '$(entry Name)'"
[ -n "$(entry 'Comment\[ru\]')" ] && [ -n "$(entry Comment)" ] || fail "a comment is missing"
[ "$(entry Categories)" = "Office;Qt;" ] || fail "Categories=$(entry Categories)"

metainfo="$root/usr/share/metainfo/$id.metainfo.xml"
grep -q "<id>$id</id>" "$metainfo" || fail "metainfo does not carry the id $id"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" ||
    fail "metainfo does not launch the installed desktop entry"

grep -q '<svg' "$root/usr/share/icons/hicolor/scalable/apps/$id.svg" || fail "the icon is not an SVG image"

[ $failures -eq 0 ] && echo "installed files are as expected"
doc=$root/usr/share/doc/appliance-records
grep -q 'Загрузить из файла' "$doc/user-guide.ru.html" || fail "the guide is not the operator's guide"
grep -q '<table>' "$doc/user-guide.ru.html" || fail "the guide's tables were not rendered"
gzip -t "$doc/changelog.Debian.gz" || fail "changelog.Debian.gz is not gzip"
grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
    "$doc/copyright" || fail "copyright is not in Debian's machine-readable format"
exit $((failures > 0))
