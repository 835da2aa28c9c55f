# Shared steps of the service tests; sourced by the test scripts, which run inside
# tests/support/with-wine-prefix.sh (so $WINE and a fresh $WINEPREFIX are set).
#   HARBOR_EXE  the cross-built HarborService.exe
#   TOOLS_DIR   corvid.exe, netsh.exe, taskkill.exe (test doubles) and svcprobe.exe
#   WORK_DIR    scratch directory of this test; the Wine service trace is kept there
set -u

TRACE="$WORK_DIR/service-trace.log"
SYSTEM_DIR="$WINEPREFIX/drive_c/windows/system32"
# Wine's services.exe starts service processes in the Windows directory (Windows: system32).
SERVICE_CURRENT_DIR="$WINEPREFIX/drive_c/windows"
# Every Wine call gets a generous limit: a hang fails the test instead of stalling the run.
WINE_LIMIT=180

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

step() {
    echo "== $*"
}

# The relay traces (WINEDEBUG=+relay) show the arguments of these calls, and of nothing else:
# the message boxes and the event reports of the program runs, the launches of the service.
# By function name alone: the module a call goes through differs (CreateProcessAsUserW is reached
# through kernel32).
RELAY_CALLS='MessageBoxA;ReportEventW;CreateProcessAsUserW'

# Boots the prefix once and keeps its wineserver, so that services.exe and every service
# process it starts write their trace (WINEDEBUG=+service, and +relay for RELAY_CALLS) into
# $TRACE for the whole test. services.exe is started from the system directory, as Windows
# starts services there.
boot_prefix() {
    mkdir -p "$WORK_DIR"
    rm -f "$WORK_DIR"/run-*.out "$WORK_DIR"/run-*.err
    : >"$TRACE"
    timeout $WINE_LIMIT "$WINE" wineboot -i >/dev/null 2>&1 || fail "wineboot -i"
    # Before services.exe starts with +relay: without the list it would trace every call.
    timeout $WINE_LIMIT "$WINE" reg add 'HKCU\Software\Wine\Debug' /v RelayInclude /t REG_SZ \
        /d "$RELAY_CALLS" /f >/dev/null 2>&1 || fail "reg add RelayInclude"
    timeout $WINE_LIMIT wineserver -w
    wineserver -p
    (cd "$SYSTEM_DIR" && WINEDEBUG=-all,+service,+relay timeout $WINE_LIMIT "$WINE" wineboot >/dev/null 2>>"$TRACE") ||
        fail "wineboot"
}

# A program directory as an installation leaves it: the program and, as test doubles, the
# exam server and the recording system tools that WinExec finds beside the program.
install_program() {
    local dir="$1"
    mkdir -p "$dir"
    cp "$HARBOR_EXE" "$TOOLS_DIR/corvid.exe" "$TOOLS_DIR/netsh.exe" "$TOOLS_DIR/taskkill.exe" "$dir/"
}

# Starts HarborService.exe from its folder as a person would. Its console output and its stderr
# (event-log reports, the relay trace of MessageBoxA) are kept in the work directory as $RUN_OUT and $RUN_ERR.
# Returns the program's exit code.
RUNS=0
run_harbor() {
    local dir="$1"
    RUNS=$((RUNS + 1))
    RUN_OUT="$WORK_DIR/run-$RUNS.out"
    RUN_ERR="$WORK_DIR/run-$RUNS.err"
    (cd "$dir" && WINEDEBUG=-all,err+eventlog,+relay timeout $WINE_LIMIT "$WINE" HarborService.exe \
        >"$RUN_OUT" 2>"$RUN_ERR")
}

probe() {
    timeout $WINE_LIMIT "$WINE" "$TOOLS_DIR/svcprobe.exe" "$@"
}

# Fails unless exactly N processes named NAME run at this moment.
expect_process_count() {
    local name="$1" count="$2" what="$3"
    [ "$(probe wait-count "$name" "$count" 0)" = "count=$count" ] ||
        fail "$what: $(probe wait-count "$name" "$count" 0), expected $count $name"
}

# Fails unless the service "zadiruze" is gone: svcprobe answers "missing" with exit code 2 (any
# other answer, a failing probe included, is not proof of a removal).
expect_service_missing() {
    local what="$1" answer status=0
    answer=$(probe config) || status=$?
    [ "$status" = 2 ] && [ "$answer" = missing ] ||
        fail "$what: svcprobe config answered \"$answer\" with exit code $status"
}

# Argument N (from 1) of the last relay-traced call of FUNCTION in FILE as Wine prints it:
# numbers in hex, a wide string as L"..." (its address dropped).
relay_argument() {
    local file="$1" function="$2" index="$3"
    grep -a "Call [A-Za-z0-9_]*\.$function(" "$file" | tail -n 1 |
        sed -E "s/.*\.$function\((.*)\) ret=.*/\1/" | cut -d, -f"$index" | sed -E 's/^[0-9a-f]+ (L?")/\1/'
}

# Fails unless every row "N|expected|what" of TABLE holds for argument N of the last call of
# FUNCTION in FILE; the expectation "non-null" takes any value but zero.
expect_relay_arguments() {
    local file="$1" function="$2" table="$3" index expected what actual
    grep -aq "Call [A-Za-z0-9_]*\.$function(" "$file" || fail "no call of $function in $file"
    while IFS='|' read -r index expected what; do
        actual=$(relay_argument "$file" "$function" "$index")
        if [ "$expected" = non-null ]; then
            [ -n "$actual" ] && ! [[ "$actual" =~ ^0+$ ]] || fail "$function: $what is null"
        else
            [ "$actual" = "$expected" ] || fail "$function: $what is $actual, expected $expected"
        fi
    done <<<"$table"
}

# Unix path of a C: path inside the prefix.
unix_path() {
    local windows_path="$1"
    windows_path="${windows_path#C:\\}"
    echo "$WINEPREFIX/drive_c/${windows_path//\\//}"
}

# The SetServiceStatus reports of the service "zadiruze" (own-process type 0x10) as
# "state accepted exitcode specific checkpoint waithint", one per line, in trace order.
status_reports() {
    grep -a 'trace:service:SetServiceStatus .* 0x10 ' "$TRACE" |
        sed -E 's/.*SetServiceStatus [0-9A-Fa-f]+ 0x10 //'
}

# Fails unless FILE holds exactly the given texts, each behind a time stamp without zero
# padding, encoded in GBK and ending in CR LF.
expect_log() {
    local file="$1"
    shift
    [ -f "$file" ] || fail "$file is missing"
    local expected actual
    expected=$(printf '%s\r\n' "$@" | iconv -f UTF-8 -t CP936 | od -An -c)
    local stamp='^[0-9]{4}-[1-9][0-9]?-[1-9][0-9]? T (0|[1-9][0-9]?):(0|[1-9][0-9]?):(0|[1-9][0-9]?) '
    local lines stamped
    lines=$(LC_ALL=C grep -c '' "$file")
    stamped=$(LC_ALL=C grep -Ec "$stamp" "$file")
    [ "$lines" = "$stamped" ] || fail "$file: $stamped of $lines lines start with a time stamp"
    actual=$(LC_ALL=C sed -E "s/$stamp//" "$file" | od -An -c)
    if [ "$expected" != "$actual" ]; then
        echo "expected:" >&2
        printf '%s\n' "$@" >&2
        echo "actual:" >&2
        iconv -f CP936 -t UTF-8 "$file" >&2 || cat -A "$file" >&2
        fail "$file differs"
    fi
}

# The firewall command lines that the recording netsh.exe of DIR received, in start order.
netsh_calls() {
    local dir="$1"
    [ -f "$dir/netsh-calls.txt" ] || return 0
    sort -t'|' -k1,1n "$dir/netsh-calls.txt" | cut -d'|' -f2-
}

FIREWALL_COMMANDS='netsh advfirewall firewall add rule name="ZadiRuze TCP In" protocol=TCP dir=in localport=3126-3127 action=allow
netsh advfirewall firewall add rule name="ZadiRuze UDP IN" protocol=UDP dir=in localport=9811-9812 action=allow
netsh advfirewall firewall add rule name="ZadiRuze UDP OUT" protocol=UDP dir=out localport=9811-9812 action=allow'

# The firewall commands run detached; waits until DIR's netsh.exe has recorded N calls.
wait_netsh_calls() {
    local dir="$1" count="$2" tries=0
    while [ "$(netsh_calls "$dir" | grep -c '')" -lt "$count" ] && [ $tries -lt 100 ]; do
        sleep 0.2
        tries=$((tries + 1))
    done
}

# Wine's debug form of a narrow text: printable ASCII as itself, other bytes as \xNN.
debug_form() {
    local byte value escaped=""
    for byte in $(printf '%s' "$1" | od -An -v -tx1); do
        value=$((16#$byte))
        if [ $value -ge 32 ] && [ $value -lt 127 ]; then
            escaped+=$(printf "\\x$byte")
        else
            escaped+="\\x$byte"
        fi
    done
    printf '%s' "$escaped"
}

# Fails unless ERR_FILE's relay trace shows MessageBoxA called with TEXT (UTF-8 here) as GBK
# bytes, the caption "Vemo监考" and the style MB_OK | MB_ICONERROR (0x10), without owner window.
expect_message_box() {
    local err_file="$1" text="$2"
    local gbk_text gbk_caption
    gbk_text=$(debug_form "$(printf '%s' "$text" | iconv -f UTF-8 -t CP936)")
    gbk_caption=$(debug_form "$(printf '%s' 'Vemo监考' | iconv -f UTF-8 -t CP936)")
    # The relay line shows each string argument behind its address; the addresses are dropped.
    sed -E 's/,[0-9a-f]+ "/,"/g' "$err_file" |
        grep -aqF "Call user32.MessageBoxA(00000000,\"$gbk_text\",\"$gbk_caption\",00000010)" ||
        fail "no message box \"$text\" in $err_file"
}
