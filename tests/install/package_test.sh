#!/usr/bin/env bash
# The Debian package: built with CPack into a temporary directory (never installed here), its
# files at the expected paths and its control fields filled in.
#   package_test.sh <build dir> <cpack> <version>
set -euo pipefail
BUILD=$1
CPACK=$2
VERSION=$3

WORK=$(mktemp -d "${TMPDIR:-/tmp}/qvt-package.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
fail() {
    echo "FAILED: $*" >&2
    exit 1
}

"$CPACK" --config "$BUILD/CPackConfig.cmake" -G DEB -B "$WORK" >"$WORK/cpack.log" 2>&1 ||
    fail "cpack: $(cat "$WORK/cpack.log")"
ARCH=$(dpkg --print-architecture)
DEB=$WORK/qvtsbl_${VERSION}_$ARCH.deb
[ -f "$DEB" ] || fail "no $DEB; cpack made: $(ls "$WORK")"

dpkg-deb -c "$DEB" | awk '{print $NF}' >"$WORK/files"
for f in usr/bin/sblimage usr/bin/hostemu usr/bin/vboard \
         usr/share/qvtsbl/firmware/sbl.bin usr/share/qvtsbl/firmware/sbl_i2c.bin \
         usr/share/qvtsbl/firmware/sblapp_spi.bin usr/share/qvtsbl/firmware/sblapp_i2c.bin \
         usr/share/qvtsbl/firmware/sbl.elf \
         usr/share/doc/qvtsbl/README.md usr/share/doc/qvtsbl/vboard.md \
         usr/share/doc/qvtsbl/install.md; do
    grep -qx "\./$f" "$WORK/files" || fail "$f is missing from the package: $(cat "$WORK/files")"
done
# Programs are executable in the package.
dpkg-deb -c "$DEB" | grep ' \./usr/bin/vboard$' | grep -q '^-rwx' ||
    fail "usr/bin/vboard is not executable in the package"

field() { dpkg-deb -f "$DEB" "$1"; }
[ "$(field Package)" = qvtsbl ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$VERSION" ] || fail "Version is '$(field Version)', not $VERSION"
[ "$(field Architecture)" = "$ARCH" ] || fail "Architecture is '$(field Architecture)'"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Description)" ] || fail "no Description"
field Depends | grep -q 'libunicorn2' ||
    fail "Depends does not name libunicorn2: '$(field Depends)'"
echo "package $(basename "$DEB"): files present; Depends: $(field Depends)"
