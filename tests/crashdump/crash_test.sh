#!/bin/sh
# crash_test.sh CASE CRASHER PROBE LLDB
# Crashes a copy of CRASHER in a fresh temporary directory in the way CASE names, then checks the
# process's end and the Error.dmp beside it: PROBE reads the header and the exception stream,
# and LLDB must name the crashing function in the backtrace.
set -eu
case_name=$1 crasher=$2 probe=$3 lldb=$4

work=$(mktemp -d)
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
cp "$crasher" "$work/crasher"
exe=$work/crasher
dump=$work/Error.dmp
cd "$work"

fail() {
    echo "FAIL ($case_name): $*" >&2
    exit 1
}

# Runs the crasher with a generous time limit; sets $status, keeps its output in out and err.
# The subshell keeps the shell's own report of the signal out of err.
crash() {
    status=0
    (timeout -k 10 120 "$exe" "$@" >"$work/out" 2>"$work/err") || status=$?
}

expect_death_by() { # signal-name signal-number
    [ "$status" -ne 124 ] || fail "the crasher hung"
    [ "$status" -eq $((128 + $2)) ] || fail "exit status $status, expected the default death by SIG$1"
}

expect_quiet() {
    [ ! -s "$work/err" ] || fail "unexpected output: $(cat "$work/err")"
}

probe_value() { # key
    "$probe" "$dump" | sed -n "s/^$1=//p"
}

expect_dump() { # signal-number crashing-function [lldb command]
    [ -f "$dump" ] && [ -s "$dump" ] || fail "no Error.dmp beside the executable"
    [ "$(probe_value signature)" = MDMP ] || fail "no minidump signature"
    [ "$(probe_value exception_code)" = "$(printf '0x%x' "$1")" ] ||
        fail "exception code $(probe_value exception_code), expected signal $1"
    timeout -k 10 240 "$lldb" --core "$dump" "$exe" -b -o "${3:-bt}" >"$work/bt" 2>&1 ||
        { cat "$work/bt" >&2; fail "lldb could not read the dump"; }
    grep -q "crasher\`.*$2" "$work/bt" || { cat "$work/bt" >&2; fail "$2 not in the backtrace"; }
}

size_of() {
    wc -c <"$1" | tr -d ' '
}

case $case_name in
startup)
    crash startup
    expect_death_by SEGV 11
    expect_quiet
    expect_dump 11 crashInStartup
    ;;
worker)
    crash worker
    expect_death_by SEGV 11
    expect_dump 11 crashOnWorkerThread
    worker=$(sed -n 's/^crashing thread //p' "$work/out")
    [ "$(probe_value exception_thread)" = "$worker" ] ||
        fail "exception stream names thread $(probe_value exception_thread), the worker was $worker"
    ;;
other-threads)
    # Threads other than the crashing one are in the dump with their own stacks.
    crash beside-parked
    expect_death_by SEGV 11
    expect_dump 11 crashInStartup
    [ "$(probe_value threads)" -eq 2 ] || fail "$(probe_value threads) threads in the dump, expected 2"
    expect_dump 11 parkedBesideTheCrash "thread backtrace all"
    ;;
two-workers)
    crash two-workers
    expect_death_by SEGV 11
    expect_dump 11 crashOnWorkerThread
    grep -qx "crashing thread $(probe_value exception_thread)" "$work/out" ||
        fail "exception stream names thread $(probe_value exception_thread), not a crashing worker"
    ;;
exception)
    crash exception
    expect_death_by ABRT 6
    expect_dump 6 throwNobodyCatches
    ;;
overflow)
    crash overflow
    expect_death_by SEGV 11
    expect_dump 11 overflowTheStack "bt 8"
    ;;
divide)
    crash divide
    expect_death_by FPE 8
    expect_dump 8 divideByZero
    ;;
killed)
    # A fatal signal sent from outside while the program sleeps, as a watchdog would send it.
    "$exe" wait >"$work/out" 2>"$work/err" &
    pid=$!
    tries=0
    until grep -q waiting "$work/out"; do
        tries=$((tries + 1))
        [ $tries -lt 600 ] || fail "the crasher never got ready"
        sleep 0.1
    done
    kill -SEGV $pid
    status=0
    wait $pid || status=$?
    expect_death_by SEGV 11
    expect_dump 11 waitForFatalSignal
    ;;
replaced)
    # A large old dump must be cut to the new one, not overwritten at its start only.
    truncate -s 1G "$dump"
    crash startup
    expect_death_by SEGV 11
    expect_dump 11 crashInStartup
    [ "$(size_of "$dump")" -lt 1073741824 ] || fail "the old dump was not truncated"
    crash exception
    expect_death_by ABRT 6
    expect_dump 6 throwNobodyCatches
    ;;
unwritable)
    # The dump cannot be created: the process still ends by its signal, at once.
    mkdir "$dump"
    crash startup
    expect_death_by SEGV 11
    expect_quiet
    [ -z "$(ls -A "$dump")" ] || fail "something was written into the directory Error.dmp"
    rmdir "$dump"
    if [ "$(id -u)" -ne 0 ]; then
        chmod a-w "$work"
        crash startup
        chmod u+w "$work"
        expect_death_by SEGV 11
        [ ! -e "$dump" ] || fail "Error.dmp appeared in a read-only directory"
    fi
    ;;
*)
    fail "unknown case"
    ;;
esac
echo "ok ($case_name)"
