#!/usr/bin/env bash
# The installed tree, from a staging directory: the programs, firmware images and docs are where
# the install rules put them, and the installed vboard running the installed boot loader answers
# WHO_AM_I to the installed hostemu.
#   staging_test.sh <build dir> <expected version>
set -euo pipefail
BUILD=$1
VERSION=$2

WORK=$(mktemp -d "${TMPDIR:-/tmp}/qvt-install.XXXXXX")
BOARD_PID=""
cleanup() {
    if [ -n "$BOARD_PID" ]; then
        kill "$BOARD_PID" 2>/dev/null || true
        wait "$BOARD_PID" 2>/dev/null || true
    fi
    rm -rf "$WORK"
}
trap cleanup EXIT
fail() {
    echo "FAILED: $*" >&2
    exit 1
}

STAGE=$WORK/stage
DESTDIR=$STAGE cmake --install "$BUILD" --prefix /usr >"$WORK/install.log" ||
    fail "cmake --install: $(cat "$WORK/install.log")"
BIN=$STAGE/usr/bin
FW=$STAGE/usr/share/qvtsbl/firmware
DOC=$STAGE/usr/share/doc/qvtsbl

for f in "$BIN/sblimage" "$BIN/hostemu" "$BIN/vboard"; do
    [ -x "$f" ] || fail "$f is not installed as a program"
done
for f in sbl sbl_i2c sblapp_spi sblapp_i2c; do
    cmp "$BUILD/firmware/$f.bin" "$FW/$f.bin" || fail "$FW/$f.bin differs from the build's image"
    [ -f "$FW/$f.elf" ] || fail "$FW/$f.elf is not installed"
done
for f in README.md vboard.md install.md; do
    [ -f "$DOC/$f" ] || fail "$DOC/$f is not installed"
done

# --version and --help/-h: on the standard output, exit status 0, nothing on stderr.
out=$("$BIN/vboard" --version 2>"$WORK/err") || fail "vboard --version exited with $?"
[ "$out" = "vboard $VERSION" ] || fail "vboard --version printed '$out', not 'vboard $VERSION'"
[ ! -s "$WORK/err" ] || fail "vboard --version wrote to stderr: $(cat "$WORK/err")"
for opt in -h --help; do
    "$BIN/vboard" "$opt" >"$WORK/usage$opt" 2>"$WORK/err" || fail "vboard $opt exited with $?"
    head -n 1 "$WORK/usage$opt" | grep -q '^usage: vboard --flash FILE' ||
        fail "vboard $opt did not print the usage text"
    [ ! -s "$WORK/err" ] || fail "vboard $opt wrote to stderr: $(cat "$WORK/err")"
done
cmp -s "$WORK/usage-h" "$WORK/usage--help" || fail "vboard -h and --help print different texts"

# The boot loader alone in flash stays resident and serves the host on SPI.
SOCK=$WORK/board.sock
"$BIN/vboard" --flash "$FW/sbl.bin" --socket "$SOCK" </dev/null 2>"$WORK/board.err" &
BOARD_PID=$!
for _ in $(seq 400); do
    [ -S "$SOCK" ] && break
    kill -0 "$BOARD_PID" 2>/dev/null || fail "the board did not start: $(cat "$WORK/board.err")"
    sleep 0.05
done
[ -S "$SOCK" ] || fail "the board's socket did not appear within 20 s"

# hostemu as a person would type it: SPI bus (1), firmware menu (u) at 8192, WHO_AM_I (7),
# leave (x, x).
printf '1\nu\n8192\n7\nx\nx\n' >"$WORK/input"
QVTBRIDGE_SOCKET=$SOCK timeout 60 "$BIN/hostemu" <"$WORK/input" >"$WORK/hostemu.txt" 2>&1 ||
    fail "hostemu exited with $?: $(cat "$WORK/hostemu.txt")"
grep -q 'res 0x55 0xa0 0x0 0x0' "$WORK/hostemu.txt" ||
    fail "the installed boot loader did not answer WHO_AM_I: $(cat "$WORK/hostemu.txt")"

kill -TERM "$BOARD_PID"
wait "$BOARD_PID" || fail "the board did not stop cleanly"
BOARD_PID=""
echo "installed tree: programs, firmware, docs present; WHO_AM_I answered; vboard $VERSION"
