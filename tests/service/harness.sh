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

# Boots the prefix once and keeps its wineserver, so that services.exe and every service
# process it starts write their trace (WINEDEBUG=+service) into $TRACE for the whole test.
# services.exe is started from the system directory, as Windows starts services there.
boot_prefix() {
    mkdir -p "$WORK_DIR"
    rm -f "$WORK_DIR"/run-*.out "$WORK_DIR"/run-*.err
    : >"$TRACE"
    timeout $WINE_LIMIT "$WINE" wineboot -i >/dev/null 2>&1 || fail "wineboot -i"
    timeout $WINE_LIMIT wineserver -w
    wineserver -p
    (cd "$SYSTEM_DIR" && WINEDEBUG=-all,+service timeout $WINE_LIMIT "$WINE" wineboot >/dev/null 2>>"$TRACE") ||
        fail "wineboot"
    # The relay trace of the program runs shows the message boxes' arguments, and nothing else.
    timeout $WINE_LIMIT "$WINE" reg add 'HKCU\Software\Wine\Debug' /v RelayInclude /t REG_SZ \
        /d user32.MessageBoxA /f >/dev/null 2>&1 || fail "reg add RelayInclude"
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

# The stop's kill command runs on its own and may outlive the service: a start right after the
# stop would see its exam server killed. Waits until the kill command (the recording double and
# Wine's taskkill it runs) and every exam server are gone.
wait_for_kill_command() {
    probe wait-count taskkill.exe 0 60000 >/dev/null || fail "the kill command did not end"
    probe wait-count corvid.exe 0 60000 >/dev/null || fail "exam servers left after the stop"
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
