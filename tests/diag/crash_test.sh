#!/bin/sh
# crash_test.sh CASE CRASHER PROBE LLDB
# Crashes a copy of CRASHER in a fresh temporary directory in the way CASE names, then checks the
# process's end and the Error.dmp beside it: PROBE reads the header and the exception stream,
# and LLDB must name the crashing function in the backtrace. Every crash runs with the most open
# umask, and every dump must still be a regular file only its owner can read.
# Without LLDB (not installed) every other check still runs, and a case that needed it ends as
# skipped (exit code 77), never as passed.
set -eu
case_name=$1 crasher=$2 probe=$3 lldb=$4
debugger_missing=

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

# Runs the crasher with a generous time limit and the file size limit $file_limit; sets $status,
# keeps its output in out and err. The subshell keeps the shell's own report of the signal out of
# err.
file_limit=unlimited
crash() {
    status=0
    (
        ulimit -f "$file_limit"
        umask 000
        timeout -k 10 120 "$exe" "$@" >"$work/out" 2>"$work/err"
    ) || status=$?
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
    [ ! -L "$dump" ] || fail "Error.dmp is still a link"
    [ "$(stat -c %a "$dump")" = 600 ] || fail "Error.dmp has mode $(stat -c %a "$dump"), not 600"
    [ ! -e "$dump.tmp" ] || fail "the temporary dump was left beside Error.dmp"
    [ "$(probe_value signature)" = MDMP ] || fail "no minidump signature"
    [ "$(probe_value exception_code)" = "$(printf '0x%x' "$1")" ] ||
        fail "exception code $(probe_value exception_code), expected signal $1"
    if [ ! -x "$lldb" ]; then
        debugger_missing=yes
        return
    fi
    timeout -k 10 240 "$lldb" --core "$dump" "$exe" -b -o "${3:-bt}" >"$work/bt" 2>&1 ||
        { cat "$work/bt" >&2; fail "lldb could not read the dump"; }
    grep -q "crasher\`.*$2" "$work/bt" || { cat "$work/bt" >&2; fail "$2 not in the backtrace"; }
}

size_of() {
    wc -c <"$1" | tr -d ' '
}

expect_exam_file_untouched() {
    [ "$(cat "$work/exam.txt")" = "exam answers" ] || fail "the dump was written into a planted file"
}

expect_worker_named() {
    worker=$(sed -n 's/^crashing thread //p' "$work/out")
    [ "$(probe_value exception_thread)" = "$worker" ] ||
        fail "exception stream names thread $(probe_value exception_thread), the worker was $worker"
}

# A first crash leaves a whole dump to compare with after a crash that cannot write one.
keep_previous_dump() {
    crash startup
    expect_death_by SEGV 11
    cp "$dump" "$work/previous.dmp"
}

expect_previous_dump() {
    cmp -s "$dump" "$work/previous.dmp" || fail "the previous Error.dmp was not left in place"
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
    expect_worker_named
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
worker-overflow)
    # A worker thread with an alternate signal stack of its own overflows its stack.
    crash worker-overflow
    expect_death_by SEGV 11
    expect_dump 11 overflowTheStack "bt 8"
    expect_worker_named
    ;;
mapped-beyond-end)
    # Reading the ELF headers of a file mapped beyond its end faults; the writer must not.
    crash mapped-beyond-end
    expect_death_by SEGV 11
    expect_dump 11 crashInStartup
    ;;
planted-link)
    # Links at the dump's name and at its temporary name are replaced, not followed.
    echo "exam answers" >"$work/exam.txt"
    ln -s "$work/exam.txt" "$dump"
    ln -s "$work/not-there" "$dump.tmp"
    crash startup
    expect_death_by SEGV 11
    expect_dump 11 crashInStartup
    expect_exam_file_untouched
    [ ! -e "$work/not-there" ] || fail "the dump was created through a dangling link"
    ;;
planted-hardlink)
    echo "exam answers" >"$work/exam.txt"
    ln "$work/exam.txt" "$dump"
    crash startup
    expect_death_by SEGV 11
    expect_dump 11 crashInStartup
    expect_exam_file_untouched
    ;;
planted-fifo)
    # Nobody reads these FIFOs: opening one for writing would wait for ever.
    mkfifo "$dump" "$dump.tmp"
    crash startup
    expect_death_by SEGV 11
    expect_dump 11 crashInStartup
    ;;
past-time-limit)
    keep_previous_dump
    crash past-time-limit
    expect_death_by ALRM 14
    expect_previous_dump
    if [ -e "$dump.tmp" ]; then
        [ "$(stat -c %a "$dump.tmp")" = 600 ] || fail "the unfinished dump can be read by others"
    fi
    ;;
file-size-limit)
    # The dump outgrows the file size limit: the write fails instead of the process ending by
    # SIGXFSZ, and the unfinished dump is dropped.
    keep_previous_dump
    file_limit=64
    crash exception
    file_limit=unlimited
    expect_death_by ABRT 6
    expect_previous_dump
    [ ! -e "$dump.tmp" ] || fail "the unfinished dump was left beside Error.dmp"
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
    [ ! -e "$dump.tmp" ] || fail "the dump that could not be put in place was left beside it"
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
if [ -n "$debugger_missing" ]; then
    echo "SKIP ($case_name): lldb not found ($lldb); the dumps were checked but not read by a debugger"
    exit 77
fi
echo "ok ($case_name)"
