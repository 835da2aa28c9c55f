# Shared by the tests of the installed package (sourced after common.sh, as root, in a network and
# process namespace of their own): the package's places, the checks that the machine holds none of
# it yet, the cleanup that leaves none of it, and the service host started as root the way the unit
# would start it where systemd is not PID 1. The test sets `deb` (the package) and `accounts` (the
# users it makes) first; where the machine has any of it already, the test is skipped before
# anything is touched.
dir=/opt/rurirovove
data=/var/lib/rurirovove
control=/run/rurirovove/control

[ -f "$deb" ] || fail "no $deb"
dpkg-query -W -f='${Status}' rurirovove 2>/dev/null | grep -q installed &&
    skip "a rurirovove package is installed here; the test would replace it"
for path in "$dir" "$data" /etc/rurirovove; do
    [ -e "$path" ] && skip "$path exists (an earlier installation?); the test would remove it"
done
for account in "${accounts[@]}" rurirovove; do
    id "$account" >/dev/null 2>&1 && skip "the user $account exists already"
done
getent group rurirovove >/dev/null && skip "the group rurirovove exists already"

work=$(mktemp -d)
chmod 755 "$work"
host=""
cleanup() {
    local account pids
    [ -n "$host" ] && kill "$host" 2>/dev/null
    for account in "${accounts[@]}"; do
        pids=$(pgrep -u "$account" 2>/dev/null | tr '\n' ' ')
        [ -n "$pids" ] && kill $pids 2>/dev/null
    done
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -q rurirovove >/dev/null 2>&1
    pids=$(pgrep -u rurirovove 2>/dev/null | tr '\n' ' ')
    [ -n "$pids" ] && kill $pids 2>/dev/null
    for account in "${accounts[@]}"; do
        id "$account" >/dev/null 2>&1 && userdel -r "$account" 2>/dev/null
        # Qt's runtime folder of a session without XDG_RUNTIME_DIR (runuser gives none).
        rm -rf "/tmp/runtime-$account"
    done
    id rurirovove >/dev/null 2>&1 && userdel rurirovove 2>/dev/null
    getent group rurirovove >/dev/null && groupdel rurirovove 2>/dev/null
    rm -rf "$data" /run/rurirovove /run/rurirovove.restart "$work"
}
trap cleanup EXIT
show() { echo "--- $1"; cat "$2" 2>/dev/null; }
report() {
    show "service host" "$work/host.log"; show HarborLog.txt "$data/HarborLog.txt"; show "run log" "$data/runlog/runlog.txt"
}
apt() { DEBIAN_FRONTEND=noninteractive apt-get "$@" > "$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt-get $* failed"; }; }
as() { local account="$1"; shift; runuser -u "$account" -- "$@"; }
server_pid() { pgrep -x -u rurirovove corvid; }
server_answers() { curl -s --max-time 2 http://127.0.0.1:3127/proxy/connect | grep -q '"ret"'; }
# The host as zadiruze.service starts it where systemd is not PID 1: as root, which it leaves.
start_host_only() {
    setsid "$dir/HarborService" >> "$work/host.log" 2>&1 &
    host=$!
    wait_until 20 test -S "$control" || { report; fail "the service host made no control channel"; }
}
start_host() {
    start_host_only
    wait_until 20 server_answers || { report; fail "the service host's exam server does not answer"; }
}
# Its end, as prerm asks for it where systemd is not PID 1.
stop_host() {
    "$dir/HarborService" shutdown >/dev/null || fail "the service host did not take root's shutdown"
    wait "$host"
    host=""
}
# stop_held ACCOUNT: that account's stop.bat, run by a shell that stays, as the client runs it for an
# export: the stop belongs to that shell ($held_by), and the service keeps the server stopped while
# it runs. release_held lets the same shell run restart.bat and end; false when restart.bat failed.
stop_held() {
    mkdir -p -m 1777 "$work/hold"
    rm -f "$work/hold/"*
    as "$1" sh -c 'echo $$ > "$2/shell"; sh "$1/stop.bat" >/dev/null || exit 1; touch "$2/held"
        while [ ! -e "$2/release" ]; do sleep 0.1; done; sh "$1/restart.bat" >/dev/null' hold "$dir" "$work/hold" &
    held_runner=$!
    wait_until 20 test -e "$work/hold/held" || { report; fail "$1's stop.bat did not stop the exam server"; }
    held_by=$(cat "$work/hold/shell")
}
release_held() {
    touch "$work/hold/release"
    wait "$held_runner"
}
