#!/usr/bin/env bash
# Builds the Debian package as Debian's own build would (scripts/package: dpkg-buildflags, no
# warning tolerated) in BUILD_DIR/package-build and checks it: its name, that lintian at
# --pedantic finds nothing, that it holds the user's guides, the completion and the station
# script, that the binaries
# are fortified and stripped as dh_strip strips, that it holds exactly what `cmake --install`
# puts in place, and that it depends on Qt's libraries (found by dpkg-shlibdeps), the Japanese
# font and Qt's X11 platform.
# Usage: test_package.sh BUILD_DIR VERSION
set -euo pipefail
build=$1 version=$2

for tool in cpack dpkg-deb dpkg-shlibdeps dpkg-buildflags lintian readelf; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing; scripts/install-deps test installs it"; exit 77; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

root=$(cd "$(dirname "$0")/../.." && pwd)
pkgbuild=${QM7_PACKAGE_BUILD_DIR:-$build/package-build}  # a package build to reuse, if named
deb=$("$root/scripts/package" "$pkgbuild" 2>"$work/package.log") || {
    cat "$work/package.log"
    echo "FAIL: the package does not build with Debian's flags"
    exit 1
}
[ "$deb" = "$pkgbuild/qm7-cal_${version}_$(dpkg --print-architecture).deb" ] || fail "package file $deb"

[ "$(dpkg-deb -f "$deb" Package)" = qm7-cal ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version"

DESTDIR="$work/stage" cmake --install "$pkgbuild" --prefix /usr >/dev/null
diff -u <(cd "$work/stage" && find . ! -type d | sort) \
    <(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sort) ||
    fail "the package holds other files than the install"

# The user's guides (not the developer's), the bash completion and the station script.
contents=$(dpkg-deb --fsys-tarfile "$deb" | tar -t)
for file in ./usr/share/doc/qm7-cal/README.md ./usr/share/doc/qm7-cal/docs/technician.md \
    ./usr/share/doc/qm7-cal/docs/technician.ja.md ./usr/share/doc/qm7-cal/docs/lab.md \
    ./usr/share/doc/qm7-cal/docs/lab.ja.md \
    ./usr/share/doc/qm7-cal/docs/line.md ./usr/share/doc/qm7-cal/examples/qm7-station \
    ./usr/share/bash-completion/completions/QM7_Cal; do
    grep -qx -- "$file" <<<"$contents" || fail "the package lacks $file"
done
! grep -q 'developer\.md' <<<"$contents" || fail "the package carries the developer's page"

depends=$(dpkg-deb -f "$deb" Depends)
for package in libqt6core6 libqt6gui6 libqt6widgets6 libqt6serialport6 libgcrypt20 libc6 \
    fonts-ipafont-gothic qt6-qpa-plugins; do
    grep -Eq "(^|, )$package( |,|$)" <<<"$depends" || fail "Depends lacks $package: $depends"
done

mkdir "$work/unpacked"
dpkg-deb -x "$deb" "$work/unpacked"
for binary in bin/QM7_Cal bin/qm7-sim libexec/qm7-cal/qm7-cal-window.so; do
    sections=$(readelf -S -W "$work/unpacked/usr/$binary")
    ! grep -Eq ' \.(comment|note|symtab|debug_info) ' <<<"$sections" || fail "$binary is not stripped as dh_strip strips"
done
# Every object optimised and fortified; where glibc found a call to fortify, it is.
grep '"command"' "$pkgbuild/compile_commands.json" | grep -v -- '-O2 .*-D_FORTIFY_SOURCE=2' &&
    fail "objects built without -O2 -D_FORTIFY_SOURCE=2"
symbols=$(readelf --dyn-syms -W "$work/unpacked/usr/bin/qm7-sim")
grep -q '__fprintf_chk@' <<<"$symbols" ||
    fail "qm7-sim calls fprintf unfortified"

# Every tag at --pedantic fails; the package overrides none.
lintian --pedantic --display-info --fail-on error,warning,info,pedantic "$deb" \
    >"$work/lintian.log" 2>&1 ||
    fail "lintian --pedantic: $(grep -v 'root privileges' "$work/lintian.log")"
grep -v 'root privileges' "$work/lintian.log" || true

[ "$failures" -eq 0 ] && echo "$(basename "$deb"): Depends: $depends; all checks passed"
exit $((failures > 0))
