#!/bin/sh
# prefetch-refusal.sh STAGE_DIR
# Starts the real client with the refused command line from a copy of the program directory:
# the error box appears, no main window, and after the box is closed the process ends with
# exit code 0 without having written a run log.
set -u
stage="$1"
dir=$(mktemp -d)
trap 'kill $pid 2>/dev/null; rm -rf "$dir"' EXIT
cp "$stage/Rurirovove" "$stage/loading.html" "$dir/"
cd "$dir"
./Rurirovove /prefetch:8 > output.log 2>&1 &
pid=$!

box=""
for _ in $(seq 1 120); do
    box=$(xdotool search --name '^Rurirovove$' 2>/dev/null | head -n 1)
    [ -n "$box" ] && break
    sleep 0.5
done
[ -n "$box" ] || { echo "FAIL: no error box"; cat output.log; exit 1; }

if xdotool search --name 'Vemo监考' >/dev/null 2>&1; then
    echo "FAIL: a main window was opened"; exit 1
fi

xdotool windowfocus --sync "$box" key Return
for _ in $(seq 1 120); do
    kill -0 $pid 2>/dev/null || break
    sleep 0.5
done
if kill -0 $pid 2>/dev/null; then echo "FAIL: still running after the box was closed"; exit 1; fi
wait $pid
status=$?
[ "$status" -eq 0 ] || { echo "FAIL: exit code $status"; cat output.log; exit 1; }
[ ! -e runlog ] && [ ! -e runlog.txt ] || { echo "FAIL: a run log was written"; exit 1; }
echo "PASS: refused start ended with exit code 0, no window, no run log"
