# Shared by the package tests (sourced): outcomes, root, and the exam servers a test started.

fail() { echo "FAIL: $*"; exit 1; }
# Exit code 77: ctest reports the test as skipped, with the reason printed here.
skip() { echo "SKIP: $*"; exit 77; }

# become_root SCRIPT ARGS...: runs the script again as root, through sudo only when not root
# and only when sudo asks no password; otherwise the test is skipped.
become_root() {
    [ "$(id -u)" -eq 0 ] && return 0
    if command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
        exec sudo -n bash "$@"
    fi
    skip "needs root, or sudo without a password"
}

# wait_until SECONDS COMMAND...: polls the command every 0.2 s; false when time runs out.
wait_until() {
    local tries=$(( $1 * 5 ))
    shift
    while ! "$@" 2>/dev/null; do
        tries=$((tries - 1))
        [ "$tries" -gt 0 ] || return 1
        sleep 0.2
    done
}

# servers_of DIR: pids of the exam servers running the program DIR/corvid.
servers_of() {
    local pid
    for pid in $(pgrep -x corvid); do
        [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$1/corvid" ] && echo "$pid"
    done
}

# Another run's exam server would be found by name and left alone, which is not what is tested.
wait_for_no_exam_server() {
    wait_until 60 sh -c '! pgrep -x corvid >/dev/null' ||
        fail "an exam server of another run is up (pid $(pgrep -x corvid | tr '\n' ' '))"
}
