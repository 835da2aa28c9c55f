#!/bin/sh
# session.sh OUT_DIR DATA_DIR ANSWER
# One staff member's part of install.sh, run as that person on a virtual display with a window
# manager: starts the installed client, logs in to the exam application, answers (ANSWER as the
# free-text answer) and exports the exam data through the bridge, then holds the client open until
# the test has looked (OUT_DIR/ready). The test may then ask for a second export (OUT_DIR/again:
# the service is gone by then, so it must fail; OUT_DIR/ready-again once the run log says so)
# before it lets the client go (OUT_DIR/release). Whatever goes wrong is written to OUT_DIR/session.log.
set -u
out="$1"
data="$2"
answer="$3"
note() { echo "$*" >> "$out/session.log"; }
wait_until() {
    tries=$(( $1 * 5 )); shift
    while ! "$@" 2>/dev/null; do
        tries=$((tries - 1)); [ "$tries" -gt 0 ] || return 1
        sleep 0.2
    done
}
# A click on the page's blank lower part sets where keyboard focus starts; Tab goes on from there
# (wrapping to the page's first control).
focus_page_start() { xdotool mousemove 960 1000 click 1; sleep 0.3; }
archives() { ls -d "$data"/backup.* 2>/dev/null | grep -vc '\.staging$'; }
more_archives() { [ "$(archives)" -gt "$1" ]; }
requests() { count=$(grep -c "$1" "$data/logs/corvid.log" 2>/dev/null); echo "${count:-0}"; }
more_requests() { [ "$(requests "$1")" -gt "$2" ]; }
export_failed() { grep -q '打包失败:' "$data/runlog/runlog.txt"; }

# Started with an environment that asks for the sandbox off: for an ordinary user it stays on.
QTWEBENGINE_DISABLE_SANDBOX=1 QTWEBENGINE_CHROMIUM_FLAGS=--no-sandbox rurirovove > "$out/client.log" 2>&1 &
client=$!
echo "$client" > "$out/client.pid"

fetched=$(requests "GET /app.js")
if ! wait_until 90 more_requests "GET /app.js" "$fetched"; then
    note "the exam application was never fetched"
else
    sleep 2
    focus_page_start
    xdotool key Tab; xdotool type --delay 30 "$answer"; xdotool key Tab; xdotool type --delay 30 2024001
    xdotool key Return
    sleep 1
    # The answer form after the navigation ("考试", "我-设置", log-out): a choice for questions 1
    # and 2, the free-text answer, submit.
    submitted=$(requests "POST /api/results")
    focus_page_start
    xdotool key Tab Tab Tab Tab space Tab space Tab
    xdotool type --delay 30 "$answer"
    xdotool key Tab Return
    wait_until 20 more_requests "POST /api/results" "$submitted" || note "the answers were not submitted"
    asked=$(requests "GET /proxy/seting/config")
    focus_page_start
    xdotool key Tab Tab Return
    if ! wait_until 20 more_requests "GET /proxy/seting/config" "$asked"; then
        note "the settings screen did not ask for the counts (log-in or navigation failed)"
    else
        sleep 1
        before=$(archives)
        # From "我-设置": log-out, refresh, upload, export.
        xdotool key Tab Tab Tab Tab Return
        wait_until 60 more_archives "$before" || note "no export archive appeared in $data"
        sleep 2
    fi
fi
! command -v import >/dev/null || import -window root "$out/exam.png"
touch "$out/ready"
while [ ! -e "$out/release" ]; do
    if [ -e "$out/again" ]; then
        rm -f "$out/again"
        focus_page_start
        # From the page's start: "考试", "我-设置", log-out, refresh, upload, export.
        xdotool key Tab Tab Tab Tab Tab Tab Return
        wait_until 60 export_failed || note "the export without the service left no failure in the run log"
        touch "$out/ready-again"
    fi
    sleep 0.2
done
kill "$client"
wait "$client" 2>/dev/null
exit 0
