#!/usr/bin/env bash
# Installs this build into a staging directory (DESTDIR), as a packager would, and checks what
# lands there: every file in its place, the desktop entry and the metainfo valid and pointing at
# what was installed, the man pages clean, and the installed binary answering --version.
# Usage: test_install.sh BUILD_DIR VERSION
set -euo pipefail
build=$1 version=$2

for tool in desktop-file-validate appstreamcli man file readelf; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing; scripts/install-deps test installs it"; exit 77; }
done

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

DESTDIR="$stage" cmake --install "$build" --prefix /usr >/dev/null

expected=(
    usr/bin/QM7_Cal
    usr/bin/qm7-sim
    usr/libexec/qm7-cal/QM7_Cal
    usr/libexec/qm7-cal/qm7-cal-window.so
    usr/share/applications/qm7-cal.desktop
    usr/share/doc/qm7-cal/changelog.gz
    usr/share/doc/qm7-cal/copyright
    usr/share/doc/qm7-cal/README.md
    usr/share/doc/qm7-cal/docs/technician.md
    usr/share/doc/qm7-cal/docs/technician.ja.md
    usr/share/doc/qm7-cal/docs/lab.md
    usr/share/doc/qm7-cal/docs/lab.ja.md
    usr/share/doc/qm7-cal/docs/line.md
    usr/share/doc/qm7-cal/docs/demo.png
    usr/share/doc/qm7-cal/docs/report.png
    usr/share/doc/qm7-cal/docs/report-verdict.png
    usr/share/doc/qm7-cal/examples/qm7-station
    usr/share/bash-completion/completions/QM7_Cal
    usr/share/icons/hicolor/scalable/apps/qm7-cal.svg
    usr/share/man/man1/QM7_Cal.1.gz
    usr/share/man/man1/qm7-sim.1.gz
    usr/share/man/ja/man1/QM7_Cal.1.gz
    usr/share/metainfo/org.example.qm7cal.metainfo.xml
)
sizes=(16 24 32 48 64 128 256)
for s in "${sizes[@]}"; do
    expected+=("usr/share/icons/hicolor/${s}x${s}/apps/qm7-cal.png")
done
diff -u <(printf '%s\n' "${expected[@]}" | sort) <(cd "$stage" && find . ! -type d | cut -c3- | sort) ||
    fail "installed files differ from the list above"

desktop=$stage/usr/share/applications/qm7-cal.desktop
metainfo=$stage/usr/share/metainfo/org.example.qm7cal.metainfo.xml
desktop-file-validate "$desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net --pedantic "$metainfo" >/dev/null || {
    appstreamcli validate --no-net --pedantic "$metainfo"
    fail "appstreamcli validate"
}
grep -qx 'Exec=QM7_Cal -platform xcb' "$desktop" || fail "the desktop entry does not start QM7_Cal on X11"
grep -qx 'Icon=qm7-cal' "$desktop" || fail "the desktop entry's icon is not qm7-cal"
grep -q '<launchable type="desktop-id">qm7-cal.desktop</launchable>' "$metainfo" ||
    fail "the metainfo does not launch qm7-cal.desktop"
grep -q "<release version=\"$version\"" "$metainfo" || fail "the metainfo has no release $version"

for s in "${sizes[@]}"; do
    png=$stage/usr/share/icons/hicolor/${s}x${s}/apps/qm7-cal.png
    file -b "$png" | grep -q "PNG image data, $s x $s," || fail "$png is not ${s}x$s"
done

for page in man1/QM7_Cal.1.gz man1/qm7-sim.1.gz ja/man1/QM7_Cal.1.gz; do
    warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 \
        man --warnings -E UTF-8 -l -Tutf8 -Z "$stage/usr/share/man/$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "$page: $warnings"
    zcat "$stage/usr/share/man/$page" | grep -q "$version" || fail "$page does not name $version"
done
# man finds the Japanese page under a Japanese locale (-L: the machine need not have it generated)
# and the English one otherwise.
for locale in ja_JP.UTF-8:ja/man1 C.UTF-8:man1; do
    found=$(MANPATH="$stage/usr/share/man" man -L "${locale%%:*}" -w QM7_Cal 2>&1)
    [ "$found" = "$stage/usr/share/man/${locale#*:}/QM7_Cal.1.gz" ] ||
        fail "man under ${locale%%:*} finds '$found'"
done


# The files the tool reads and writes, where a user looks for them.
files=$(LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$stage/usr/share/man/man1/QM7_Cal.1.gz" 2>/dev/null |
    sed -n '/^FILES/,/^SEE ALSO/p')
for file in '$XDG_STATE_HOME/QM7_Cal/record.csv' '~/.local/state/QM7_Cal/record.csv' \
    '/etc/xdg/QM7_Cal/QM7_Cal.conf' '$XDG_CONFIG_HOME/QM7_Cal/QM7_Cal.conf' \
    '~/.cache/QM7_Cal/<host>/' '$XDG_CONFIG_HOME/QM7_Cal/ports/COM<n>' \
    '/usr/share/doc/qm7-cal/docs/lab.md'; do
    grep -qF -- "$file" <<<"$files" || fail "QM7_Cal(1) FILES does not name $file"
done
grep -q '^### Opening the record in a spreadsheet' "$stage/usr/share/doc/qm7-cal/docs/lab.md" ||
    fail "the installed lab's guide lacks the record's import steps"
# The installed pages' links between each other and to their images and the station script hold.
doc=$stage/usr/share/doc/qm7-cal
for page in "$doc"/README.md "$doc"/docs/*.md; do
    while IFS= read -r target; do
        [[ $target =~ ^[a-z]+: ]] || [ -e "$(dirname "$page")/$target" ] ||
            fail "${page#"$stage"} links to $target, which is not installed"
    done < <(grep -oE '\]\([^)#]+' "$page" | cut -c3-)
done

# The command on the path is a link to the entry, which finds its window module beside itself.
[ "$(readlink "$stage/usr/bin/QM7_Cal")" = ../libexec/qm7-cal/QM7_Cal ] ||
    fail "usr/bin/QM7_Cal is no link to ../libexec/qm7-cal/QM7_Cal"
for binary in usr/bin/QM7_Cal usr/bin/qm7-sim usr/libexec/qm7-cal/qm7-cal-window.so; do
    ! readelf -d "$stage/$binary" | grep -E 'R(UN)?PATH' ||
        fail "$binary keeps a library path from the build"
done

# No display at all: the X11 platform would abort the tool if it tried to open a window.
answer=$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb "$stage/usr/bin/QM7_Cal" --version) ||
    fail "QM7_Cal --version exited with $?"
[ "$answer" = "QM7_Cal $version" ] || fail "QM7_Cal --version answered '$answer'"
"$stage/usr/bin/qm7-sim" --help | grep -q '^usage: qm7-sim' || fail "qm7-sim --help"
# A start for the window loads the installed module, which then finds no display: its one line.
guard=$(mktemp -d)
said=$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb QM7_CAL_GUARD_DIR="$guard" \
    XDG_STATE_HOME="$guard" LC_ALL=C.UTF-8 "$stage/usr/bin/QM7_Cal" 2>&1) && code=0 || code=$?
rm -rf "$guard"
[ "$code" = 2 ] && [[ $said == "QM7_Cal: cannot open the window ("* ]] ||
    fail "the installed QM7_Cal's window start said '$said' (exit $code)"

[ "$failures" -eq 0 ] && echo "installed $(find "$stage" ! -type d | wc -l) files; all checks passed"
exit $((failures > 0))
