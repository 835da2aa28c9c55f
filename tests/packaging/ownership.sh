#!/bin/bash
# ownership.sh PACKAGE_DIR VERSION EXPORT_CHILD
# The installed package's exam server on a shared PC with two staff accounts and a student's, the
# service host started as root as the unit would start it:
#   - a student's process that binds 127.0.0.1:3127 whenever it can never gets the port while the
#     server is stopped for an export, started again, or killed; the port answers only as the exam
#     server throughout;
#   - a student who holds the port before the service starts: HarborLog.txt names the account, a
#     start request is refused at once naming it, the client sends the student's listener nothing and
#     says why in the run log; once the student lets go, the exam server answers within 5 s;
#   - the process that stopped the server killed with -9: the server is back within 10 s and
#     HarborLog.txt says why; while the stop was held, another staff member's stop and start were
#     refused at once;
#   - staff A's export (EXPORT_CHILD, the export job alone) killed with -9 while it packs its
#     snapshot: the server answers; staff B's client start removes what A's export left, says so in the run log, and
#     names what it could not remove, with its place;
#   - the port passed down as zadiruze.socket passes it (systemd-socket-activate): the host and its
#     corvid serve that one socket.
# Where accounts cannot be made (not root, no sudo), the test is skipped.
set -u
. "$(dirname "$0")/common.sh"
become_root "$0" "$@"
if [ $$ -ne 1 ]; then
    exec unshare --net --pid --fork --mount-proc bash "$0" "$@"
fi
ip link set lo up
here="$(cd "$(dirname "$0")" && pwd)"
deb="$1/rurirovove_$2_amd64.deb"
staff_a=rurirovove-staffa
staff_b=rurirovove-staffb
student=rurirovove-student
accounts=("$staff_a" "$staff_b" "$student")
. "$here/installed.sh"
command -v useradd >/dev/null || skip "no useradd: the test cannot make accounts here"

apt install -y -q --no-install-recommends "$deb"
useradd --create-home --home-dir "$work/$staff_a" --groups rurirovove "$staff_a" || skip "cannot make accounts here"
useradd --create-home --home-dir "$work/$staff_b" --groups rurirovove "$staff_b"
useradd --create-home --home-dir "$work/$student" "$student"
cp "$3" "$work/export_child"
chmod 755 "$work/export_child"
mkdir -m 1777 "$work/shared"

# squat SECONDS FILE: the student binds 127.0.0.1:3127 (with SO_REUSEADDR and SO_REUSEPORT) every
# millisecond; the moment it gets the port it answers as a server and notes the time in FILE.
squat() {
    as "$student" python3 -c '
import socket, sys, time
end = time.time() + float(sys.argv[1])
while time.time() < end:
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
    try:
        s.bind(("127.0.0.1", 3127))
        s.listen(16)
    except OSError:
        s.close()
        time.sleep(0.001)
        continue
    open(sys.argv[2], "a").write("%f\n" % time.time())
    while time.time() < end:
        c, _ = s.accept()
        c.sendall(b"HTTP/1.0 200 OK\r\n\r\n{\"ret\":0,\"student\":1}")
        c.close()
' "$1" "$2"
}
# Requests all along: each is answered by the exam server (a reply with "ret" and no "student") or
# waits for it; none is answered by anyone else.
ask_all_along() {
    while [ ! -e "$work/shared/done" ]; do
        curl -s --max-time 15 http://127.0.0.1:3127/proxy/connect >> "$work/shared/replies"
        echo >> "$work/shared/replies"
        sleep 0.05
    done
}

# --- The port is never free ------------------------------------------------------------------------
start_host
squat 30 "$work/shared/squatted" &
squatter=$!
ask_all_along &
asker=$!
sleep 1
stop_held "$staff_a"
sleep 2
release_held || { report; fail "staff A's restart.bat failed"; }
server=$(server_pid)
kill -9 "$server"
wait_until 10 sh -c "pgrep -x -u rurirovove corvid | grep -vqx $server" || { report; fail "the killed server did not come back"; }
wait_until 10 server_answers || { report; fail "the restarted server does not answer"; }
touch "$work/shared/done"
wait "$asker"
kill $(pgrep -u "$student") 2>/dev/null
wait "$squatter" 2>/dev/null
[ -e "$work/shared/squatted" ] && { report; fail "the student got port 3127 at $(cat "$work/shared/squatted")"; }
grep -q student "$work/shared/replies" && fail "a request was answered by the student's process"
grep -q '"ret"' "$work/shared/replies" || fail "no request was answered at all"
echo "ok: a student binding 3127 every millisecond never got it across a stop, a restart and a kill -9; $(grep -c '"ret"' "$work/shared/replies") requests answered by the exam server"

# --- A student who has the port first ---------------------------------------------------------------
stop_host
rm -f "$work/shared/squatted"
squat 600 "$work/shared/squatted" &
squatter=$!
wait_until 10 test -e "$work/shared/squatted" || fail "the student's process did not get the free port"
start_host_only
wait_until 10 grep -q "端口3127被用户$student占用" "$data/HarborLog.txt" || { report; fail "HarborLog.txt does not name the student holding the port"; }
started=$(date +%s%N)
reply=$(as "$staff_a" "$dir/HarborService" start 2>&1) && fail "a start request succeeded while the student held the port: $reply"
took=$(( ($(date +%s%N) - started) / 1000000 ))
echo "$reply" | grep -q "用户$student" || fail "the refused start does not name the student: $reply"
[ "$took" -lt 3000 ] || fail "the refused start took $took ms"
runuser -u "$staff_a" -- xvfb-run -a -s "-screen 0 1920x1080x24" timeout -s KILL 25 rurirovove >/dev/null 2>&1
grep -q "端口3127被用户$student占用，不是考试服务器，未连接" "$data/runlog/runlog.txt" ||
    { report; fail "the client's run log does not say who holds the port"; }
grep -q "NormalGetRequest" "$data/runlog/runlog.txt" && { report; fail "the client asked the student's listener"; }
kill $(pgrep -u "$student")
wait "$squatter" 2>/dev/null
freed=$(date +%s%N)
wait_until 10 server_answers || { report; fail "the exam server did not come back after the student let go"; }
back=$(( ($(date +%s%N) - freed) / 1000000 ))
[ "$back" -le 5000 ] || fail "the exam server took $back ms after the port came free"
grep -q "端口3127已不再被用户$student占用" "$data/HarborLog.txt" || { report; fail "HarborLog.txt does not say the port came free"; }
echo "ok: with the student on 3127 first: named in HarborLog.txt and the refused start ($took ms), the client sent it nothing; the exam server answered $back ms after the port came free"

# --- A stop belongs to a live process ---------------------------------------------------------------
stop_held "$staff_a"
started=$(date +%s%N)
reply=$(as "$staff_b" sh "$dir/stop.bat" 2>&1) && fail "staff B's stop succeeded while A's was held: $reply"
took=$(( ($(date +%s%N) - started) / 1000000 ))
echo "$reply" | grep -q "用户$staff_a的进程$held_by" || fail "B's refused stop does not name A's process: $reply"
[ "$took" -lt 3000 ] || fail "B's refused stop took $took ms"
reply=$(as "$staff_b" "$dir/HarborService" start 2>&1) && fail "staff B's start ended A's stop: $reply"
echo "$reply" | grep -q "用户$staff_a的进程$held_by" || fail "B's refused start does not name A's process: $reply"
server_answers && fail "the exam server answered while A's stop was held"
kill -9 "$held_by"
killed=$(date +%s%N)
wait "$held_runner" 2>/dev/null
wait_until 10 server_answers || { report; fail "the exam server stayed down after the process that stopped it was killed"; }
back=$(( ($(date +%s%N) - killed) / 1000000 ))
grep -q "停止corvid的用户$staff_a的进程$held_by已结束，重新运行corvid" "$data/HarborLog.txt" ||
    { report; fail "HarborLog.txt does not say why the server came back"; }
echo "ok: B's stop while A's was held was refused in $took ms; A's process killed with -9, the server answered $back ms later"

# --- A killed export, then another staff member's start ---------------------------------------------
head -c 300M /dev/urandom > "$data/uploads/big.bin"
chown rurirovove:rurirovove "$data/uploads/big.bin"
chmod 660 "$data/uploads/big.bin"
as "$staff_a" "$work/export_child" "$dir" > "$work/export.log" 2>&1 &
exporter=$!
packing() { ls "$data" | grep -q '^backup\..*\.tmp$'; }
wait_until 60 packing || { cat "$work/export.log"; report; fail "staff A's export never began to pack"; }
kill -9 "$(pgrep -u "$staff_a" -x export_child)"
wait "$exporter" 2>/dev/null
wait_until 10 server_answers || { report; fail "the exam server does not answer after A's export was killed"; }
left_by_a=$(cd "$data" && ls -d backup.*.staging backup.*.tmp)
[ -n "$left_by_a" ] || fail "the killed export left nothing to clean"
# What B cannot remove: root's folder under a leftover's name.
locked="$data/backup.2026-01-01-00-00-00-000.staging"
mkdir -p "$locked/root"
touch "$locked/root/file"
chmod 700 "$locked/root"
runuser -u "$staff_b" -- xvfb-run -a -s "-screen 0 1920x1080x24" timeout -s KILL 40 rurirovove >/dev/null 2>&1 &
client=$!
wait_until 40 grep -q '上次导出被中断' "$data/runlog/runlog.txt" || { report; fail "staff B's start did not finish A's export off"; }
kill "$client" 2>/dev/null
wait "$client"
line=$(grep '上次导出被中断' "$data/runlog/runlog.txt" | tr -d '\r')
for name in $left_by_a; do
    [ -e "$data/$name" ] && { ls -la "$data"; fail "staff B's start left A's $name"; }
done
# A's export had brought the server back before it was killed: no restart.bat, and nothing else said.
[[ "$line" == *"上次导出被中断：未能清理临时文件 $locked" ]] ||
    { report; fail "the run log's line does not name what is left: $line"; }
rm -rf "$locked" "$data/uploads/big.bin"
server_answers || fail "the exam server does not answer after B's start"
echo "ok: A's export killed while packing; B's start removed $(echo $left_by_a) and named what it could not remove"
stop_host

# --- The port handed down by systemd (zadiruze.socket), as systemd-socket-activate hands it --------
if ! command -v systemd-socket-activate >/dev/null; then
    echo "NOT RUN: the port passed down as systemd does (no systemd-socket-activate here)"
else
    logged=$(wc -l < "$data/HarborLog.txt")
    setsid systemd-socket-activate -l 127.0.0.1:3127 "$dir/HarborService" >> "$work/host.log" 2>&1 &
    host=$!
    wait_until 5 sh -c 'grep -q " 0100007F:0C37 .* 0A " /proc/net/tcp' || fail "systemd-socket-activate does not listen"
    # The first connection starts the service host, which hands the same socket to corvid.
    curl -s --max-time 20 http://127.0.0.1:3127/proxy/connect | grep -q '"ret":0' || { report; fail "the socket passed down was not served"; }
    holders=$(ss -ltnpH 'sport = :3127' | grep -o '"[A-Za-z]*"' | sort -u | tr '\n' ' ')
    [ "$holders" = '"HarborService" "corvid" ' ] || fail "3127 is held by $holders, not the host and corvid"
    [ "$(ss -ltnH 'sport = :3127' | wc -l)" = 1 ] || fail "more than one socket listens on 3127"
    tail -n +$((logged + 1)) "$data/HarborLog.txt" | grep -q "端口3127被" && fail "the host tried to bind the port it was given"
    stop_host
    echo "ok: the port passed down as systemd passes it is the one socket the host and corvid serve"
fi
echo "PASS"
