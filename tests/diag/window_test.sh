#!/bin/sh
# window_test.sh STAGE_DIR PROBE LLDB
# Starts a copy of the program directory's Rurirovove on the X display, sends it SIGSEGV once its
# window runs, and checks that the process died of that signal and left an Error.dmp beside the
# executable in which lldb finds the main thread in main.
set -eu
stage=$1 probe=$2 lldb=$3

if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a sh "$0" "$@"
fi

work=$(mktemp -d)
pid=
trap '[ -z "$pid" ] || kill -KILL "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
# Only what the window needs: other tests may be using the program directory meanwhile.
mkdir "$work/stage"
cp "$stage/Rurirovove" "$stage/loading.html" "$work/stage/"
exe=$work/stage/Rurirovove
dump=$work/stage/Error.dmp

fail() {
    echo "FAIL (window): $*" >&2
    exit 1
}

cd "$work"
"$exe" >"$work/out" 2>"$work/err" &
pid=$!

# The main window writes its first run-log line while it is built.
tries=0
until [ -s "$work/stage/runlog/runlog.txt" ]; do
    tries=$((tries + 1))
    [ $tries -lt 1200 ] || fail "the window never came up"
    kill -0 "$pid" 2>/dev/null || fail "the program ended before its window came up"
    sleep 0.1
done
sleep 3

kill -SEGV "$pid"
# A writer that hangs is killed after a generous limit and shows as death by SIGKILL.
(
    trap 'kill "$sleeper"; exit 0' TERM
    sleep 300 &
    sleeper=$!
    wait "$sleeper"
    kill -KILL "$pid"
) >/dev/null 2>&1 &
watchdog=$!
status=0
wait "$pid" || status=$?
kill "$watchdog" 2>/dev/null || true
main_thread=$pid
pid=

[ "$status" -ne 137 ] || fail "the program did not end after SIGSEGV"
[ "$status" -eq 139 ] || fail "exit status $status, expected the default death by SIGSEGV"
[ -s "$dump" ] || fail "no Error.dmp beside the executable"
[ "$(stat -c %a "$dump")" = 600 ] || fail "Error.dmp has mode $(stat -c %a "$dump"), not 600"
"$probe" "$dump" >"$work/probe"
grep -qx "signature=MDMP" "$work/probe" || fail "no minidump signature"
grep -qx "exception_code=0xb" "$work/probe" || fail "the dump does not record SIGSEGV"
grep -qx "exception_thread=$main_thread" "$work/probe" ||
    fail "the dump names $(grep exception_thread "$work/probe"), the signal went to $main_thread"
if [ ! -x "$lldb" ]; then
    echo "SKIP (window): lldb not found ($lldb); the dump was checked but not read by a debugger"
    exit 77
fi
timeout -k 10 300 "$lldb" --core "$dump" "$exe" -b -o bt >"$work/bt" 2>&1 ||
    { cat "$work/bt" >&2; fail "lldb could not read the dump"; }
grep -q 'Rurirovove`main' "$work/bt" || { cat "$work/bt" >&2; fail "main not in the backtrace"; }
echo "ok (window)"
