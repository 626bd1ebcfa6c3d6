#!/usr/bin/env bash
# Builds the Debian package from this build with CPack and checks it: its name, that lintian finds
# no error, that it holds exactly what `cmake --install` puts in place, and that it depends on
# Qt's libraries (found by dpkg-shlibdeps), the Japanese font and Qt's X11 platform.
# Usage: test_package.sh BUILD_DIR VERSION
set -euo pipefail
build=$1 version=$2

for tool in cpack dpkg-deb dpkg-shlibdeps lintian; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing; scripts/install-deps test installs it"; exit 77; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/package" >"$work/cpack.log" 2>&1 || {
    cat "$work/cpack.log"
    exit 1
}
deb=$work/package/qm7-cal_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || {
    ls "$work/package"
    echo "FAIL: no $deb"
    exit 1
}

[ "$(dpkg-deb -f "$deb" Package)" = qm7-cal ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version"

DESTDIR="$work/stage" cmake --install "$build" --prefix /usr >/dev/null
diff -u <(cd "$work/stage" && find . ! -type d | sort) \
    <(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sort) ||
    fail "the package holds other files than the install"

depends=$(dpkg-deb -f "$deb" Depends)
for package in libqt6core6 libqt6gui6 libqt6widgets6 libqt6network6 libqt6serialport6 libc6 \
    fonts-ipafont-gothic qt6-qpa-plugins; do
    grep -Eq "(^|, )$package( |,|$)" <<<"$depends" || fail "Depends lacks $package: $depends"
done

# Warnings are shown; errors fail.
lintian --fail-on error "$deb" >"$work/lintian.log" 2>&1 || fail "lintian reports errors"
grep -v 'root privileges' "$work/lintian.log" || true

[ "$failures" -eq 0 ] && echo "$(basename "$deb"): Depends: $depends; all checks passed"
exit $((failures > 0))
