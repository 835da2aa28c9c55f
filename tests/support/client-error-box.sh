#!/bin/sh
# client-error-box.sh STAGE_DIR refused|unreachable
# Starts the real client from a copy of the program directory in a way that ends in its error box,
# closes the box as a user would, and checks that the process then ends with exit code 0.
#   refused:     the command line ends in /prefetch:8: no main window and no run log.
#   unreachable: nothing listens on 127.0.0.1:3127: the main window is up, ten failed readiness
#                attempts are in the run log.
set -u
stage="$1"
case="$2"
dir=$(mktemp -d)
pid=""
trap 'kill $pid 2>/dev/null; rm -rf "$dir"' EXIT
cp "$stage/Rurirovove" "$stage/loading.html" "$dir/"
cd "$dir"
if [ "$case" = refused ]; then
    ./Rurirovove /prefetch:8 > output.log 2>&1 &
else
    ./Rurirovove > output.log 2>&1 &
fi
pid=$!

fail() { echo "FAIL: $*"; cat output.log; exit 1; }

box=""
for _ in $(seq 1 120); do
    box=$(xdotool search --onlyvisible --name '^Rurirovove$' 2>/dev/null | head -n 1)
    [ -n "$box" ] && break
    sleep 0.5
done
[ -n "$box" ] || fail "no error box"

if xdotool search --name 'Vemo监考' >/dev/null 2>&1; then window=yes; else window=no; fi
xdotool windowfocus --sync "$box" key Return
for _ in $(seq 1 120); do
    kill -0 $pid 2>/dev/null || break
    sleep 0.5
done
kill -0 $pid 2>/dev/null && fail "still running after the box was closed"
wait $pid
status=$?
[ "$status" -eq 0 ] || fail "exit code $status"

if [ "$case" = refused ]; then
    [ "$window" = no ] || fail "a main window was opened"
    [ ! -e runlog ] && [ ! -e runlog.txt ] || fail "a run log was written"
else
    [ "$window" = yes ] || fail "no main window"
    attempts=$(grep -c "NormalGetRequest Error. code = 1" runlog/runlog.txt)
    [ "$attempts" -eq 10 ] || fail "$attempts failed attempts logged, not 10"
fi
echo "PASS: $case start ended with exit code 0 after the error box"
