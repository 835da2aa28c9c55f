#!/bin/bash
# host.sh STAGE_DIR
# The Linux service host run from a fresh program directory (blanks and Chinese characters in its
# path) by an ordinary user (nobody, when the test runs as root):
#   - hosts started twice at once start one exam server, in the program directory, as that user;
#   - an exam server already running is left alone;
#   - a program directory without the exam server, or with exam data the server cannot open:
#     a failure in the log, exit code 1;
#   - as root with nobody logged in at a console or display: no exam server at all, never root's.
# As root the test runs in a network and process namespace of its own: the host sees only this
# test's exam servers, the servers' port is this test's own, and the firewall step of a root host
# never reaches the machine's rules.
set -u
if [ "$(id -u)" -eq 0 ] && [ $$ -ne 1 ]; then
    exec unshare --net --pid --fork --mount-proc bash "$0" "$@"
fi
[ $$ -eq 1 ] && ip link set lo up
. "$(dirname "$0")/common.sh"
stage="$1"

base=$(mktemp -d)
chmod 755 "$base"
dir="$base/考试 机房"
mkdir "$dir"
cp -r "$stage/HarborService" "$stage/corvid" "$stage/webapp" "$stage/stop.bat" "$stage/restart.bat" "$dir/"
as_user=()
if [ "$(id -u)" -eq 0 ]; then
    chmod 777 "$dir"
    as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi
user_id=$("${as_user[@]}" id -u)
cleanup() {
    local pid
    for pid in $(servers_of "$dir"); do kill "$pid"; done
    rm -rf "$base"
}
trap cleanup EXIT
wait_for_no_exam_server

no_servers() { [ -z "$(servers_of "$dir")" ]; }
stop_servers() {
    local pid
    for pid in $(servers_of "$dir"); do kill "$pid"; done
    wait_until 10 no_servers || fail "the exam server did not stop"
}

# Two hosts at once, five times over: a missing lock lets both start a server now and then.
for round in 1 2 3 4 5; do
    "${as_user[@]}" "$dir/HarborService" & first=$!
    "${as_user[@]}" "$dir/HarborService" & second=$!
    wait $first || fail "round $round: the first host ended with $?"
    wait $second || fail "round $round: the second host ended with $?"
    servers=$(servers_of "$dir")
    [ "$(echo "$servers" | grep -c .)" -eq 1 ] ||
        fail "round $round: two hosts at once started $(echo "$servers" | grep -c .) exam servers"$'\n'"$(cat "$dir/HarborLog.txt")"
    [ "$(stat -c %u "/proc/$servers")" = "$user_id" ] || fail "the exam server does not run as the host's user"
    [ "$(readlink "/proc/$servers/cwd")" = "$dir" ] || fail "the exam server does not run in the program directory"
    grep -q "corvid已运行（进程$servers，" "$dir/HarborLog.txt" ||
        fail "round $round: the later host did not log the running server"$'\n'"$(cat "$dir/HarborLog.txt")"
    stop_servers
done
echo "ok: two hosts at once started one exam server, five times"

"${as_user[@]}" sh "$dir/restart.bat" || fail "restart.bat did not start the exam server"
running=$(servers_of "$dir")
"${as_user[@]}" "$dir/HarborService" || fail "the host ended with $? beside a running server"
[ "$(servers_of "$dir")" = "$running" ] || fail "the running exam server was not left alone"
grep -q "corvid已运行（进程$running，" "$dir/HarborLog.txt" || fail "no log line for the running server"
stop_servers
echo "ok: an exam server already running was left alone"

mv "$dir/corvid" "$dir/corvid.moved"
"${as_user[@]}" "$dir/HarborService" && fail "the host reported success without an exam server program"
grep -q "启动corvid失败, 错误码：2" "$dir/HarborLog.txt" || fail "no start failure logged"$'\n'"$(cat "$dir/HarborLog.txt")"
mv "$dir/corvid.moved" "$dir/corvid"
echo "ok: a missing exam server program is logged as a start failure"

# An exam database the server cannot open: it starts and ends at once, which is no success.
rm -f "$dir/exam.db"
mkdir "$dir/exam.db"
"${as_user[@]}" "$dir/HarborService" && fail "the host reported success for a server that ended at once"
grep -q "corvid启动后立即退出" "$dir/HarborLog.txt" || fail "no log line for the server that ended"$'\n'"$(cat "$dir/HarborLog.txt")"
rmdir "$dir/exam.db"
echo "ok: a server that ends at once is logged as such"

if [ "$(id -u)" -ne 0 ]; then
    echo "NOT RUN: the host as root (the test does not run as root)"
elif who | awk '{print $2}' | grep -Eq '^(tty|:)'; then
    echo "NOT RUN: the host as root without a session user (someone is logged in at a console here)"
else
    "$dir/HarborService" && fail "the root host reported success without a session user"
    [ -z "$(servers_of "$dir")" ] || fail "the root host started an exam server"
    grep -q "找不到登录的用户，不以root身份运行corvid!" "$dir/HarborLog.txt" ||
        fail "no log line for the missing session user"$'\n'"$(cat "$dir/HarborLog.txt")"
    echo "ok: as root with nobody logged in, no exam server was started"
fi
echo "PASS"
