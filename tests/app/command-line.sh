#!/bin/sh
# command-line.sh STAGE_DIR
# The real client's command line without a display: --help and --version answer and exit 0, an
# unknown option exits 2 with one line and the usage on stderr, a start without a display exits 1
# with one line; none opens a window or leaves a crash dump.
set -u
stage="$1"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cp "$stage/Rurirovove" "$stage/loading.html" "$dir/"
cd "$dir"
failed=0
fail() { echo "FAIL: $*"; failed=1; }

# run NAME ARGS...: runs the client without a display; its output in NAME.out and NAME.err
run() {
    name="$1"
    shift
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 30 ./Rurirovove "$@" > "$name.out" 2> "$name.err"
    status=$?
    [ ! -e Error.dmp ] || { fail "$name left Error.dmp"; rm -f Error.dmp; }
    [ ! -e runlog ] || { fail "$name wrote a run log"; rm -rf runlog; }
}

run help --help
[ "$status" -eq 0 ] || fail "--help exit code $status"
grep -q '^用法: Rurirovove' help.out || fail "--help prints no usage"
grep -q 'QTWEBENGINE_CHROMIUM_FLAGS' help.out || fail "--help names no environment variables"
grep -q "数据目录: $dir" help.out || fail "--help does not say where this copy keeps its data"
[ ! -s help.err ] || fail "--help wrote to stderr: $(cat help.err)"

run version --version
[ "$status" -eq 0 ] || fail "--version exit code $status"
grep -Eq '^Rurirovove [0-9]+\.[0-9]+\.[0-9]+$' version.out || fail "--version: $(cat version.out)"
grep -Eq '^Qt 5\.' version.out || fail "--version names no Qt version"

run unknown --bogus
[ "$status" -eq 2 ] || fail "--bogus exit code $status"
[ "$(head -n 1 unknown.err)" = "Rurirovove: 未知的选项 --bogus" ] || fail "--bogus: $(head -n 1 unknown.err)"
grep -q '^用法: Rurirovove' unknown.err || fail "--bogus prints no usage on stderr"
[ ! -s unknown.out ] || fail "--bogus wrote to stdout"

run nodisplay
[ "$status" -eq 1 ] || fail "start without a display: exit code $status"
[ "$(wc -l < nodisplay.err)" -eq 1 ] || fail "start without a display: $(cat nodisplay.err)"

# A display named but not there: Qt cannot open it.
DISPLAY=:4711 timeout 30 ./Rurirovove > unreachable.out 2> unreachable.err
status=$?
[ "$status" -eq 1 ] || fail "unreachable display: exit code $status"
[ "$(wc -l < unreachable.err)" -eq 1 ] || fail "unreachable display: $(cat unreachable.err)"
[ ! -e Error.dmp ] || fail "unreachable display left Error.dmp"

[ "$failed" -eq 0 ] && echo "PASS: --help, --version, an unknown option and starts without a display"
exit "$failed"
