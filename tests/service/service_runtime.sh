#!/bin/bash
# The service process under Wine's service manager: its status reports, the exam server it
# launches into the console session, its launcher log, controls it ignores, and the stop that
# kills every exam server and waits for its kill command; then further service lives, each
# started right after the stop before it.
# Usage (inside with-wine-prefix.sh): service_runtime.sh HARBOR_EXE TOOLS_DIR WORK_DIR
HARBOR_EXE="$1" TOOLS_DIR="$2" WORK_DIR="$3"
. "$(dirname "$0")/harness.sh"

PROGRAM_DIR='C:\Exam Room\harbor'
program=$(unix_path "$PROGRAM_DIR")

# "state accepted exitcode specific checkpoint waithint" of each report, as SetServiceStatus got them.
# The second STOP_PENDING covers the wait for the kill command: 11 s (its 10 s limit and a second).
START_REPORTS='0x2 0 0 0 0x1 0xbb8
0x4 0x1 0 0 0 0'
STOP_REPORTS='0x3 0x1 0 0 0x2 0
0x3 0x1 0 0 0x3 0x2af8
0x1 0x1 0 0 0 0'

# What reaches CreateProcessAsUserW at each launch (relay trace of the service process):
# argument|expected|what. Under Wine every process shares one session and WTSQueryUserToken
# gives the caller's own token, so these, not the session, tell a launch into the user's session
# from a plain CreateProcessW.
LAUNCH_ARGUMENTS='1|non-null|the user token
2|L"C:\\Exam Room\\harbor\\corvid.exe"|the application name
3|L"\"C:\\Exam Room\\harbor\\corvid.exe\""|the command line
7|00000430|the creation flags
8|non-null|the environment block
9|L"C:\\Exam Room\\harbor"|the current directory'

reports_seen=0
# Fails unless the reports made since the last call are exactly EXPECTED.
expect_new_reports() {
    local expected="$1" what="$2" all
    all=$(status_reports)
    local new
    new=$(printf '%s\n' "$all" | tail -n +$((reports_seen + 1)))
    [ -z "$all" ] && new=""
    [ "$new" = "$expected" ] || fail "$what: status reports
$new
expected
$expected"
    reports_seen=$(printf '%s' "$all" | grep -c '')
}

# The starts of corvid.exe that the service made, as the double noted them: the quoted command
# line exactly as passed, the program directory as current directory, the console session, the
# interactive desktop, a hidden window.
service_launches() {
    [ -f "$program/corvid-starts.txt" ] || { echo 0; return; }
    grep -cxF "cmd=\"$PROGRAM_DIR\\corvid.exe\"|cwd=$PROGRAM_DIR|session=$CONSOLE_SESSION|desktop=WinSta0\\Default|show=0" \
        "$program/corvid-starts.txt"
}

# The new exam server notes its start a moment after the service went on: waits for N starts,
# then checks the call that made the last one.
expect_service_launches() {
    local expected="$1" tries=0
    while [ "$(service_launches)" -lt "$expected" ] && [ $tries -lt 300 ]; do
        sleep 0.2
        tries=$((tries + 1))
    done
    sleep 0.5
    [ "$(service_launches)" = "$expected" ] ||
        fail "expected $expected starts by the service: $(cat "$program/corvid-starts.txt")"
    expect_relay_arguments "$TRACE" CreateProcessAsUserW "$LAUNCH_ARGUMENTS"
}

# One line, no line end: the time stamp and the full path of HarborService.exe.
expect_launcher_log() {
    local file="$program/RezEzazoriv.txt"
    [ -f "$file" ] || fail "no launcher log"
    local stamp='[0-9]{4}-[1-9][0-9]?-[1-9][0-9]? T (0|[1-9][0-9]?):(0|[1-9][0-9]?):(0|[1-9][0-9]?) '
    [ "$(tail -c 1 "$file" | od -An -c | tr -d ' ')" != '\n' ] || fail "the launcher log ends in a line end"
    [ "$(grep -c '' "$file")" = 1 ] || fail "launcher log: $(cat -A "$file")"
    grep -qE "^${stamp}C:\\\\Exam Room\\\\harbor\\\\HarborService\\.exe\$" "$file" ||
        fail "launcher log: $(cat -A "$file")"
}

# The kill command of the next stop takes this long (the taskkill double waits before it kills).
set_kill_delay() {
    echo "$1" >"$program/taskkill-delay.txt"
}

boot_prefix
CONSOLE_SESSION=$(probe console-session)

step "first service life: START_PENDING then RUNNING, the exam server launched once, nothing planted runs"
install_program "$program"
# Where an unquoted command line with blanks would be resolved first; this double notes its
# starts in C:\corvid-starts.txt.
cp "$TOOLS_DIR/corvid.exe" "$(unix_path 'C:\Exam.exe')"
planted_starts=$(unix_path 'C:\corvid-starts.txt')
run_harbor "$program" || fail "exit code $? of the installing run"
probe wait-state 4 60000 >/dev/null || fail "the service did not reach RUNNING"
expect_new_reports "$START_REPORTS" "service start"
expect_service_launches 1
expect_launcher_log
[ ! -e "$planted_starts" ] || fail "the planted C:\\Exam.exe ran: $(cat "$planted_starts")"

step "interrogate and an unknown control change nothing and report nothing"
for control in 4 128; do
    probe control $control >/dev/null
done
sleep 1
expect_new_reports "" "controls other than stop"
probe wait-state 4 1000 >/dev/null || fail "the service left RUNNING"

step "stop: two STOP_PENDING reports, STOPPED after the kill command ended, every corvid.exe killed"
other=$(unix_path 'C:\other')
mkdir -p "$other"
cp "$TOOLS_DIR/corvid.exe" "$other/"
(cd "$other" && WINEDEBUG=-all "$WINE" corvid.exe >/dev/null 2>&1 &)
probe wait-count corvid.exe 3 60000 >/dev/null || fail "three exam servers expected before the stop"
# A slow kill command: the service must still be there when it has done its work.
set_kill_delay 3000
[ "$(probe stop 60000)" = "exit=0" ] || fail "the service process did not end with exit code 0"
expect_new_reports "$STOP_REPORTS" "service stop"
expect_process_count taskkill.exe 0 "the kill command outlived the service"
expect_process_count corvid.exe 0 "exam servers left when the service had stopped"
[ "$(cat "$program/taskkill-calls.txt")" = "taskkill /f /t /im corvid.exe" ] ||
    fail "kill command: $(cat "$program/taskkill-calls.txt")"

# Each row is one more service life, started right after the stop before it, and its stop:
# delay of the kill command (ms)|exam servers left right after the stop|what the stop logs.
# A kill command that overruns its 10 s is ended (so it cannot kill the next life's exam server),
# and the two exam servers of that life live on: the one the command flow of the service process
# started (it finds corvid.exe beside the program) and the one the service launched.
KILL_TIMEOUT='结束corvid.exe的命令10秒内未完成，已终止该命令，服务仍将停止!'
STOPS="0|0|
60000|2|$KILL_TIMEOUT"
life=1
# The rows come in on descriptor 3, so that no program of the loop reads them from its input.
while IFS='|' read -r -u 3 delay servers_left stop_line; do
    life=$((life + 1))
    step "service life $life, kill command taking $delay ms: the check points start over, the exam server and its log anew"
    probe start >/dev/null
    probe wait-state 4 60000 >/dev/null || fail "life $life: the service did not start"
    expect_new_reports "$START_REPORTS" "start of life $life"
    expect_service_launches $life
    expect_launcher_log
    set_kill_delay "$delay"
    [ "$(probe stop 60000)" = "exit=0" ] || fail "life $life: the service process did not end with exit code 0"
    expect_new_reports "$STOP_REPORTS" "stop of life $life"
    expect_process_count taskkill.exe 0 "life $life: the kill command outlived the service"
    expect_process_count corvid.exe "$servers_left" "life $life: after the stop"
    # The service process runs the command flow in its own current directory before it serves;
    # the exam server of the life before was killed by then.
    expected_log=("服务已创建!" "创建服务成功!" "corvid.exe未运行，重新运行!")
    [ -n "$stop_line" ] && expected_log+=("$stop_line")
    expect_log "$SERVICE_CURRENT_DIR/HarborLog.txt" "${expected_log[@]}"
done 3<<<"$STOPS"
set_kill_delay 0

step "a launcher log that cannot be created: the exam server starts all the same"
rm "$program/RezEzazoriv.txt"
mkdir "$program/RezEzazoriv.txt"
probe start >/dev/null
probe wait-state 4 60000 >/dev/null || fail "the service did not start without its launcher log"
expect_new_reports "$START_REPORTS" "start without launcher log"
expect_service_launches $((life + 1))
probe stop 60000 >/dev/null || fail "stopping the last life"

echo "service_runtime: all checks passed"
