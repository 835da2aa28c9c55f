#!/bin/sh
# wine_test.sh SUITE WIN32_DIR PROBE WITH_WINE_PREFIX
# Runs the cross-built programs of WIN32_DIR under Wine, all cases of SUITE in one throw-away
# prefix (a Wine boot is slow): "crashdump" checks the Error.dmp that crasher.exe leaves (PROBE
# reads it), "commandline" checks the raw command line of the platform layer, "nativefile" the
# export's Win32 file copy on paths with Chinese characters and blanks.
set -eu

if [ -z "${WINE_TEST_WORK:-}" ]; then
    WINE_TEST_WORK=$(mktemp -d)
    export WINE_TEST_WORK
    trap 'rm -rf "$WINE_TEST_WORK"' EXIT
    status=0
    sh "$4" "$WINE_TEST_WORK/prefix" sh "$0" "$@" || status=$?
    exit $status
fi

suite=$1 bin=$2 probe=$3
work=$WINE_TEST_WORK

fail() {
    echo "FAIL ($suite, $case_name): $*" >&2
    exit 1
}

# Runs a program under Wine with a generous time limit; sets $status, keeps out and err.
run() {
    status=0
    (timeout -k 10 120 "$WINE" "$@" >"$work/out" 2>"$work/err") || status=$?
}

# A fresh directory $dir under the work directory (named $1) holding a copy of program $2.
fresh_copy() {
    dir=$work/$1
    rm -rf "$dir"
    mkdir -p "$dir"
    cp "$bin/$2" "$dir/"
}

expect_crash_end() {
    [ "$status" -ne 124 ] && [ "$status" -ne 137 ] || fail "the program hung"
    [ "$status" -ne 0 ] || fail "the program ended with success"
}

probe_value() { # key
    "$probe" "$dir/Error.dmp" | sed -n "s/^$1=//p"
}

expect_dump() { # exception code
    [ -s "$dir/Error.dmp" ] || fail "no Error.dmp beside the executable"
    [ "$(probe_value signature)" = MDMP ] || fail "no minidump signature"
    [ "$(probe_value exception_code)" = "$1" ] ||
        fail "exception code $(probe_value exception_code), expected $1"
    # Only a full-memory dump keeps its memory in a Memory64List stream.
    [ "$(probe_value memory64_ranges)" -gt 0 ] 2>/dev/null ||
        fail "not a full-memory dump (memory64 ranges: $(probe_value memory64_ranges))"
}

windows_path() { # unix path, as Wine's Z: drive shows it
    printf 'Z:%s\n' "$1" | tr / '\\'
}

crashdump_suite() {
    # Each way to die, in a fresh directory: mode of crasher.exe|exception code the dump must
    # carry|size of an older Error.dmp beside it, which the new dump replaces (0: none).
    for row in 'startup|0xc0000005|1073741824' 'exception|0xe0000001|0' 'worker|0xc0000005|0'; do
        mode=${row%%|*} rest=${row#*|}
        code=${rest%%|*} old=${rest#*|}
        case_name="crash: $mode"
        fresh_copy "$mode" crasher.exe
        [ "$old" -eq 0 ] || truncate -s "$old" "$dir/Error.dmp"
        run "$dir/crasher.exe" "$mode"
        expect_crash_end
        expect_dump "$code"
        [ "$old" -eq 0 ] || [ "$(wc -c <"$dir/Error.dmp")" -lt "$old" ] || fail "the old dump was not truncated"
        # A program that names its crashing thread: the exception stream must name the same one.
        thread=$(sed -n 's/^crashing thread //p' "$work/out" | tr -d '\r')
        [ -z "$thread" ] || [ "$(probe_value exception_thread)" = "$thread" ] ||
            fail "exception names thread $(probe_value exception_thread), the crash was on $thread"
        rm -rf "$dir"
    done

    case_name="module directory"
    fresh_copy directory crasher.exe
    run "$dir/crasher.exe" directory
    [ "$(tr -d '\r' <"$work/out")" = "directory=$(windows_path "$dir")" ] ||
        fail "module directory $(cat "$work/out"), expected $(windows_path "$dir")"

    # The executable's path does not fit the 260 characters: the writer must not take a cut-off
    # prefix of it for the directory and drop the dump somewhere else.
    case_name="executable path too long"
    long=$(printf '%0100d' 0)
    fresh_copy "deep/$long/$long/$long" crasher.exe
    run "$dir/crasher.exe" directory
    [ "$(tr -d '\r' <"$work/out")" = "directory=" ] || fail "a cut-off directory: $(cat "$work/out")"
    run "$dir/crasher.exe" startup
    expect_crash_end
    [ -z "$(find "$work/deep" -name Error.dmp)" ] || fail "a dump in $(find "$work/deep" -name Error.dmp)"

    case_name="dump file cannot be created"
    fresh_copy blocked crasher.exe
    mkdir "$dir/Error.dmp"
    run "$dir/crasher.exe" startup
    expect_crash_end
    [ -z "$(ls -A "$dir/Error.dmp")" ] || fail "something was written into the directory Error.dmp"
}

commandline_suite() {
    fresh_copy commandline commandline.exe
    # arguments | what the raw command line must end with, quotes and all
    for args in '"two words" plain /prefetch:8' 'prefetch:8 last' '""'; do
        case_name="arguments $args"
        eval "run \"\$dir/commandline.exe\" $args"
        [ "$status" -eq 0 ] || fail "exit status $status"
        line=$(tr -d '\r' <"$work/out")
        case $line in
        *"commandline.exe\" $args" | *"commandline.exe $args") ;;
        *) fail "command line [$line] does not end in [$args]" ;;
        esac
    done
}

nativefile_value() { # key
    tr -d '\r' <"$work/out" | sed -n "s/^$1=//p"
}

copy_file() { # source target, as Unix paths
    run "$dir/nativefile.exe" copy "$(windows_path "$1")" "$(windows_path "$2")"
    [ "$status" -eq 0 ] || fail "exit status $status: $(cat "$work/err")"
}

expect_copy_error() { # code
    [ "$(nativefile_value error)" = "$1" ] || fail "error $(nativefile_value error), expected $1"
    [ -n "$(nativefile_value text)" ] || fail "no text for error $1"
}

nativefile_suite() {
    # Wine takes the Unix side's file names and arguments in the locale's encoding.
    export LC_ALL=C.UTF-8
    fresh_copy nativefile nativefile.exe
    data="$dir/考试 数据"
    mkdir "$data"
    printf 'answer sheet\n\0\377 binary tail' >"$data/答卷 1.txt"
    touch -d '2026-06-01 08:30:00' "$data/答卷 1.txt"

    case_name="new file, Chinese characters and blanks in its path"
    copy_file "$data/答卷 1.txt" "$data/副本 1.txt"
    [ "$(nativefile_value error)" = 0 ] || fail "error $(nativefile_value error): $(nativefile_value text)"
    cmp -s "$data/答卷 1.txt" "$data/副本 1.txt" || fail "the copy differs from its source"
    [ "$(stat -c %Y "$data/副本 1.txt")" = "$(stat -c %Y "$data/答卷 1.txt")" ] ||
        fail "the copy's modification time is not its source's"

    # Past MAX_PATH, as an exam room's deep folders can be. Windows takes such a path only in its
    # extended form; Wine takes it either way, so the extended forms are checked on their own below.
    case_name="path longer than MAX_PATH"
    deep=$data
    for level in 1 2 3 4 5 6 7 8; do deep="$deep/$(printf '考试 %.0s' $(seq 10))$level"; done
    mkdir -p "$deep"
    copy_file "$data/答卷 1.txt" "$deep/副本 1.txt"
    [ "$(nativefile_value error)" = 0 ] || fail "error $(nativefile_value error): $(nativefile_value text)"
    cmp -s "$data/答卷 1.txt" "$deep/副本 1.txt" || fail "the copy differs from its source"

    case_name="existing target kept"
    printf 'older copy' >"$data/副本 2.txt"
    copy_file "$data/答卷 1.txt" "$data/副本 2.txt"
    expect_copy_error 80 # ERROR_FILE_EXISTS
    [ "$(cat "$data/副本 2.txt")" = "older copy" ] || fail "the existing target was replaced"

    case_name="missing source"
    copy_file "$data/答卷 9.txt" "$data/副本 3.txt"
    expect_copy_error 2 # ERROR_FILE_NOT_FOUND
    [ ! -e "$data/副本 3.txt" ] || fail "a target appeared for a missing source"

    case_name="missing folder of the target"
    copy_file "$data/答卷 1.txt" "$data/无此 目录/副本 4.txt"
    expect_copy_error 3 # ERROR_PATH_NOT_FOUND

    # path | its extended form
    for row in 'C:/考试 数据/./答卷/../副本 1.txt|\\?\C:\考试 数据\副本 1.txt' \
        '\\exam-pc\share\考试 数据|\\?\UNC\exam-pc\share\考试 数据' \
        '\\?\C:\already\..\extended|\\?\C:\already\..\extended'; do
        path=${row%%|*} extended=${row#*|}
        case_name="extended form of $path"
        run "$dir/nativefile.exe" extended "$path"
        [ "$(nativefile_value path)" = "$extended" ] || fail "extended form $(nativefile_value path)"
    done
}

case $suite in
crashdump) crashdump_suite ;;
commandline) commandline_suite ;;
nativefile) nativefile_suite ;;
*) case_name=- && fail "unknown suite" ;;
esac
echo "ok ($suite)"
