#!/bin/bash
# The service process under Wine's service manager: its status reports, the exam server it
# launches into the console session, its launcher log, controls it ignores, and the stop that
# kills every exam server; then a second and a third service life.
# Usage (inside with-wine-prefix.sh): service_runtime.sh HARBOR_EXE TOOLS_DIR WORK_DIR
HARBOR_EXE="$1" TOOLS_DIR="$2" WORK_DIR="$3"
. "$(dirname "$0")/harness.sh"

PROGRAM_DIR='C:\Exam Room\harbor'
program=$(unix_path "$PROGRAM_DIR")

# "state accepted exitcode specific checkpoint waithint" of each report, as SetServiceStatus got them.
START_REPORTS='0x2 0 0 0 0x1 0xbb8
0x4 0x1 0 0 0 0'
STOP_REPORTS='0x3 0x1 0 0 0x2 0
0x3 0x1 0 0 0x3 0
0x1 0x1 0 0 0 0'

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

# The starts of corvid.exe that the service made: command line naming the program directory's
# corvid.exe (Wine quotes a command line with blanks for the child), that directory as current
# directory, the console session.
service_launches() {
    [ -f "$program/corvid-starts.txt" ] || { echo 0; return; }
    tr -d '"' <"$program/corvid-starts.txt" |
        grep -cxF "cmd=$PROGRAM_DIR\\corvid.exe|cwd=$PROGRAM_DIR|session=$CONSOLE_SESSION"
}

# The new exam server notes its start a moment after the service went on: waits for N starts.
expect_service_launches() {
    local expected="$1" tries=0
    while [ "$(service_launches)" -lt "$expected" ] && [ $tries -lt 300 ]; do
        sleep 0.2
        tries=$((tries + 1))
    done
    sleep 0.5
    [ "$(service_launches)" = "$expected" ] ||
        fail "expected $expected starts by the service: $(cat "$program/corvid-starts.txt")"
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

boot_prefix
CONSOLE_SESSION=$(probe console-session)

step "first service life: START_PENDING then RUNNING, the exam server launched once"
install_program "$program"
run_harbor "$program" || fail "exit code $? of the installing run"
probe wait-state 4 60000 >/dev/null || fail "the service did not reach RUNNING"
expect_new_reports "$START_REPORTS" "service start"
expect_service_launches 1
expect_launcher_log

step "interrogate and an unknown control change nothing and report nothing"
for control in 4 128; do
    probe control $control >/dev/null
done
sleep 1
expect_new_reports "" "controls other than stop"
probe wait-state 4 1000 >/dev/null || fail "the service left RUNNING"

step "stop: two STOP_PENDING reports, STOPPED, exit code 0, every corvid.exe killed"
other=$(unix_path 'C:\other')
mkdir -p "$other"
cp "$TOOLS_DIR/corvid.exe" "$other/"
(cd "$other" && WINEDEBUG=-all "$WINE" corvid.exe >/dev/null 2>&1 &)
probe wait-count corvid.exe 3 60000 >/dev/null || fail "three exam servers expected before the stop"
[ "$(probe stop 60000)" = "exit=0" ] || fail "the service process did not end with exit code 0"
expect_new_reports "$STOP_REPORTS" "service stop"
wait_for_kill_command
# The kill command runs on its own; it noted its command line before it killed.
[ "$(cat "$program/taskkill-calls.txt")" = "taskkill /f /t /im corvid.exe" ] ||
    fail "kill command: $(cat "$program/taskkill-calls.txt")"

step "second service life: the check points start over, the exam server and its log anew"
probe start >/dev/null
probe wait-state 4 60000 >/dev/null || fail "the service did not start again"
expect_new_reports "$START_REPORTS" "second start"
expect_service_launches 2
expect_launcher_log
probe stop 60000 >/dev/null || fail "stopping the second life"
expect_new_reports "$STOP_REPORTS" "second stop"
wait_for_kill_command

step "a launcher log that cannot be created: the exam server starts all the same"
rm "$program/RezEzazoriv.txt"
mkdir "$program/RezEzazoriv.txt"
probe start >/dev/null
probe wait-state 4 60000 >/dev/null || fail "the service did not start without its launcher log"
expect_new_reports "$START_REPORTS" "start without launcher log"
expect_service_launches 3
probe stop 60000 >/dev/null || fail "stopping the third life"

echo "service_runtime: all checks passed"
