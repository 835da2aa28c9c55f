#!/bin/sh
# session.sh OUT_DIR
# The exam user's part of install.sh, run as that user on a virtual display with a window
# manager: starts the installed client, logs in to the exam application and exports the exam
# data through the bridge, then holds the client open until the test has looked at its processes
# (OUT_DIR/ready, OUT_DIR/release). Whatever goes wrong is written to OUT_DIR/session.log.
set -u
out="$1"
dir=/opt/rurirovove
note() { echo "$*" >> "$out/session.log"; }
wait_until() {
    tries=$(( $1 * 5 )); shift
    while ! "$@" 2>/dev/null; do
        tries=$((tries - 1)); [ "$tries" -gt 0 ] || return 1
        sleep 0.2
    done
}
# A click on the page's blank lower part sets where keyboard focus starts; Tab goes on from there.
focus_page_start() { xdotool mousemove 960 1000 click 1; sleep 0.3; }
exported() { ls "$dir"/backup.* >/dev/null; }

# Started with an environment that asks for the sandbox off: for an ordinary user it stays on.
QTWEBENGINE_DISABLE_SANDBOX=1 QTWEBENGINE_CHROMIUM_FLAGS=--no-sandbox \
    "$dir/Rurirovove" > "$out/client.log" 2>&1 &
client=$!
echo "$client" > "$out/client.pid"

if ! wait_until 90 grep -q "GET /app.js" "$dir/logs/corvid.log"; then
    note "the exam application was never fetched"
else
    sleep 2
    focus_page_start
    xdotool key Tab; xdotool type --delay 30 Tester; xdotool key Tab; xdotool type --delay 30 2024001
    xdotool key Return
    sleep 1
    focus_page_start
    # The navigation: "考试", "我-设置".
    xdotool key Tab Tab Return
    if ! wait_until 20 grep -q "GET /proxy/seting/config" "$dir/logs/corvid.log"; then
        note "the settings screen did not ask for the counts (log-in or navigation failed)"
    else
        sleep 1
        # From "我-设置": log-out, refresh, upload, export.
        xdotool key Tab Tab Tab Tab Return
        wait_until 60 exported || note "no export archive appeared in $dir"
        sleep 2
    fi
fi
import -window root "$out/exam.png"
touch "$out/ready"
wait_until 120 test -e "$out/release"
kill "$client"
wait "$client" 2>/dev/null
exit 0
