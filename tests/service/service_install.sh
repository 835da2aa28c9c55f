#!/bin/bash
# HarborService.exe started by hand, run after run in one prefix: first installation, later runs
# with the service running or stopped, a start failure and its clean-up, a program path too
# long to register, and a log file that cannot be opened.
# Usage (inside with-wine-prefix.sh): service_install.sh HARBOR_EXE TOOLS_DIR WORK_DIR
HARBOR_EXE="$1" TOOLS_DIR="$2" WORK_DIR="$3"
. "$(dirname "$0")/harness.sh"

DESCRIPTION='Vemo监考服务，如果此服务被禁用，这台计算机将无法作为Vemo考试的监考机器，所有依赖此服务的程序也将不可用'
PROGRAM_DIR='C:\Exam Room\harbor'
MOVED_DIR='C:\Exam Room\harbor-moved'
program=$(unix_path "$PROGRAM_DIR")
moved=$(unix_path "$MOVED_DIR")

expect_config() {
    local path="$1" config
    config=$(probe config) || fail "service not installed: $config"
    local expected="type=16
start=2
error=1
path=\"$path\"
display=zadiruze
account=LocalSystem
description=$DESCRIPTION"
    [ "$config" = "$expected" ] || fail "service configuration:
$config"
}

# What the built program's manifest (resource 1, read back from the file) must hold:
# text|what. Without the asm.v3 trust information the level is not read at all.
MANIFEST_TEXTS='<trustInfo xmlns="urn:schemas-microsoft-com:asm.v3">|the trust information
<requestedExecutionLevel level="requireAdministrator" uiAccess="false"/>|administrator rights, no UI access'

# The event report of the dispatcher call that fails outside the SCM, from the relay trace of
# ReportEventW: argument|expected|what.
EVENT_ARGUMENTS='2|00000001|the type EVENTLOG_ERROR_TYPE
3|00000000|the category
4|c0020001|the event identifier
5|00000000|the user SID
6|00000002|the number of insertion strings
7|00000000|the size of binary data'

boot_prefix

step "the built program asks for administrator rights"
# The build's own file, through Wine's Z: drive.
manifest=$(probe manifest "Z:${HARBOR_EXE//\//\\}") || fail "no manifest in the program: $manifest"
while IFS='|' read -r text what; do
    grep -qF "$text" <<<"$manifest" || fail "manifest without $what:
$manifest"
done <<<"$MANIFEST_TEXTS"

step "log time stamps: no zero padding, a blank at the end"
timeout $WINE_LIMIT "$WINE" "$TOOLS_DIR/timestamp_test.exe" || fail "time-stamp table"

step "first run: firewall rules, service created with the quoted path, exam server, start"
install_program "$program"
run_harbor "$program" || fail "exit code $? on the first run"
[ ! -s "$RUN_OUT" ] || fail "unexpected console output: $(iconv -f CP936 -t UTF-8 "$RUN_OUT")"
wait_netsh_calls "$program" 3
[ "$(netsh_calls "$program")" = "$FIREWALL_COMMANDS" ] || fail "firewall commands:
$(netsh_calls "$program")"
expect_config "$PROGRAM_DIR\\HarborService.exe"
expect_log "$program/HarborLog.txt" "重新创建服务!" "创建服务成功!" "corvid.exe未运行，重新运行!" "启动服务成功!"
expect_relay_arguments "$RUN_ERR" ReportEventW "$EVENT_ARGUMENTS"
# Wine prints the insertion strings of an error event in order.
[ "$(sed -n 's/.*err:eventlog:ReportEventW //p' "$RUN_ERR")" = 'L"zadiruze"
L"StartServiceCtrlDispatcher failed with 1063"' ] ||
    fail "event strings: $(grep -a 'err:eventlog' "$RUN_ERR")"
probe wait-state 4 60000 >/dev/null || fail "the service did not reach RUNNING"
# The service process runs the same flow in its own current directory; the service exists and
# the exam server started by hand runs, and its lines are on disk although it never closes its log.
expect_log "$SERVICE_CURRENT_DIR/HarborLog.txt" "服务已创建!" "创建服务成功!"

step "second run, service running and exam server running: nothing created, nothing started"
run_harbor "$program" || fail "exit code $? on the second run"
expect_log "$program/HarborLog.txt" "服务已创建!" "创建服务成功!" "启动服务成功!"
# A firewall command the run started exists by the program's end; once none runs, all have
# noted their calls.
probe wait-count netsh.exe 0 60000 >/dev/null || fail "firewall commands still running"
[ "$(netsh_calls "$program" | grep -c '')" = 3 ] || fail "firewall commands on a later run"

step "service stopped, only an exam server named Corvid.exe runs: corvid.exe is started, then the service"
probe stop 60000 >/dev/null || fail "stopping the service"
other=$(unix_path 'C:\other')
mkdir -p "$other"
cp "$TOOLS_DIR/corvid.exe" "$other/Corvid.exe"
(cd "$other" && WINEDEBUG=-all "$WINE" Corvid.exe >/dev/null 2>&1 &)
probe wait-count Corvid.exe 1 60000 >/dev/null || fail "Corvid.exe did not start"
run_harbor "$program" || fail "exit code $? with the service stopped"
expect_log "$program/HarborLog.txt" "服务已创建!" "创建服务成功!" "corvid.exe未运行，重新运行!" "启动服务成功!"
probe wait-state 4 60000 >/dev/null || fail "the service did not start again"

step "a run while the service is still START_PENDING: StartService's 1056 means it runs"
# The service process is frozen right after it started; a catch after it reached RUNNING is
# tried again.
release=$(unix_path 'C:\release')
held=""
for attempt in 1 2 3; do
    probe stop 60000 >/dev/null || fail "stopping the service"
    rm -f "$release"
    probe hold-start 'C:\release' >"$WORK_DIR/hold.out" &
    holder=$!
    for _ in $(seq 600); do
        [ -s "$WORK_DIR/hold.out" ] && break
        sleep 0.1
    done
    held=$(tr -d '\r' <"$WORK_DIR/hold.out")
    [ "$held" = "held state=2" ] && break
    touch "$release"
    wait $holder
done
[ "$held" = "held state=2" ] || fail "the service was not caught while START_PENDING: $held"
run_harbor "$program" || fail "exit code $? while the service starts"
touch "$release"
wait $holder
expect_log "$program/HarborLog.txt" "服务已创建!" "创建服务成功!" "启动服务成功!"
! grep -aq 'Call user32.MessageBoxA' "$RUN_ERR" || fail "a message box while the service starts"
probe wait-state 4 60000 >/dev/null || fail "the service did not go on to RUNNING"
probe config >/dev/null || fail "the service was removed while it started"

step "start failure: the registered program is gone, the service is removed"
probe stop 60000 >/dev/null || fail "stopping the service"
mv "$program" "$moved"
run_harbor "$moved" || fail "exit code $? after a start failure"
log_text=$(iconv -f CP936 -t UTF-8 "$moved/HarborLog.txt")
code=$(printf '%s\n' "$log_text" | sed -nE 's/.*StartService, 错误码：([0-9]+)，.*/\1/p')
[ -n "$code" ] && [ "$code" != 0 ] || fail "no start failure logged:
$log_text"
failure="开始服务失败, 错误码：$code，程序将清理已安装的服务"
expect_log "$moved/HarborLog.txt" "服务已创建!" "创建服务成功!" "corvid.exe未运行，重新运行!" \
    "StartService, 错误码：$code，程序将清理已安装的服务" "$failure"
expect_message_box "$RUN_ERR" "$failure"
# printf's "\n" on a text-mode console stream is CR LF.
printf '卸载服务成功！\r\n' | iconv -f UTF-8 -t CP936 | cmp -s - "$RUN_OUT" ||
    fail "console output: $(cat -A "$RUN_OUT")"
expect_service_missing "after the start failure"

step "a module path whose quoted form does not fit is never registered"
# C:\ + 237 characters + \HarborService.exe = 258 characters; quoted it needs 261 of 260.
long_dir="C:\\$(printf 'L%.0s' $(seq 237))"
long=$(unix_path "$long_dir")
install_program "$long"
run_harbor "$long" || fail "exit code $? with a long path"
too_long="服务程序路径过长，无法创建服务!"
expect_log "$long/HarborLog.txt" "$too_long" "重新创建服务!" "创建服务失败!" \
    "OpenService失败, 错误码：1060" "开始服务失败, 错误码：1060，程序将清理已安装的服务" \
    "OpenService失败, 错误码：1060" " 卸载服务，查询服务失败！错误码：1060 " "卸载服务失败, 错误码：1060"
expect_message_box "$RUN_ERR" "$too_long"
expect_message_box "$RUN_ERR" "卸载服务失败, 错误码：1060"
expect_service_missing "after a path too long"

step "a log file that cannot be opened: the flow goes on and creates the service again"
rm -f "$moved/HarborLog.txt"
mkdir "$moved/HarborLog.txt"
run_harbor "$moved" || fail "exit code $? without a log file"
expect_config "$MOVED_DIR\\HarborService.exe"
# The folder moved with the calls of the first creation; each creation adds the rules again.
wait_netsh_calls "$moved" 6
[ "$(netsh_calls "$moved")" = "$FIREWALL_COMMANDS
$FIREWALL_COMMANDS" ] || fail "firewall commands of the new creation:
$(netsh_calls "$moved")"
probe wait-state 4 60000 >/dev/null || fail "the created service did not start"
probe stop 60000 >/dev/null || fail "stopping the service"

echo "service_install: all checks passed"
