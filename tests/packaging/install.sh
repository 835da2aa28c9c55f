#!/bin/bash
# install.sh PACKAGE_DIR VERSION
# The package as an exam room PC gets it, on this machine (CI's machine is thrown away after), as
# root and without systemd as PID 1:
#   - apt-get install: the program directory is root's alone, the data directory the group's; the
#     export packs with the system's 7-Zip library and the run log names it;
#   - the service host started as the unit would start it runs the exam server as the system user;
#   - staff A runs the installed client on a virtual display, logs in, answers and exports; staff B
#     does the same with a profile of their own, and B's export holds A's answers; Chromium is
#     sandboxed;
#   - an account outside the group reads no exam data, cannot use the control channel and cannot
#     stop the server; the package starts no process as a staff account;
#   - a server killed with -9 comes back and HarborLog.txt says so; bad control requests get an
#     error reply; a missing, wrong or open data directory is refused in one line, left as it is;
#   - without the service, the client's start-up names the cause in the run log and an export
#     reports errcode 1 (the run log's failure line), never a false success;
#   - apt-get install --reinstall restarts the server on the new program; remove leaves no exam
#     server and the data as they were; purge keeps the data and says where; a new install serves
#     the old data.
# Whatever happens, the package is purged and the test's accounts and data directory removed.
# The test runs in a network and process namespace of its own (the file system, users and packages
# are the machine's): exam servers and port 3127 of other runs are out of its sight.
set -u
. "$(dirname "$0")/common.sh"
become_root "$0" "$@"
# The machine's init, named before the namespace hides it.
if [ $$ -ne 1 ]; then
    exec unshare --net --pid --fork --mount-proc bash "$0" "$1" "$2" "$(ps -p 1 -o comm=)"
fi
ip link set lo up
init="$3"
here="$(cd "$(dirname "$0")" && pwd)"
deb="$1/rurirovove_$2_amd64.deb"
staff_a=rurirovove-staffa
staff_b=rurirovove-staffb
outsider=rurirovove-guest
accounts=("$staff_a" "$staff_b" "$outsider")
. "$here/installed.sh"

data_sums() { (cd "$data" && find . -type f ! -name HarborLog.txt -print0 | sort -z | xargs -0 sha256sum); }
# start_session ACCOUNT ANSWER OUT: that staff member's client session (session.sh) in the background.
start_session() {
    mkdir -p "$3"
    chown "$1:" "$3"
    runuser -u "$1" -- setsid xvfb-run -a -s "-screen 0 1920x1080x24" \
        "$work/with-window-manager.sh" "$work/session.sh" "$3" "$data" "$2" &
    session=$!
    wait_until 240 test -e "$3/ready" || { show session "$3/session.log"; report; fail "$1's session never got ready"; }
    if [ -s "$3/session.log" ]; then
        show session "$3/session.log"; show "client output" "$3/client.log"; report
        fail "$1's session failed"
    fi
}
end_session() {
    touch "$1/release"
    wait "$session"
}

# --- Installed: program root's, data the group's ----------------------------------------------
apt install -y -q --no-install-recommends "$deb"
getent group rurirovove >/dev/null || fail "no group rurirovove"
id -Gn rurirovove | grep -qw rurirovove || fail "the system user rurirovove is not in its group"
[ "$(id -u rurirovove)" -lt 1000 ] || fail "rurirovove is not a system user"
writable=$(find "$dir" ! -type l \( ! -user root -o ! -group root -o -perm /022 \) -printf '%M %u:%g %p\n')
[ -z "$writable" ] || fail "under $dir, writable by others than root:"$'\n'"$writable"
[ "$(stat -c '%U:%G %a' "$data")" = "rurirovove:rurirovove 2770" ] ||
    fail "$data is $(stat -c '%U:%G %a' "$data"), not rurirovove:rurirovove 2770"
[ -e "$dir/7z.so" ] && fail "$dir/7z.so is there: the package brings no 7-Zip library of its own"
grep -qx "DATA_DIR=$data" /etc/rurirovove/rurirovove.conf || fail "the conffile does not name $data"
command -v rurirovove >/dev/null || fail "no command rurirovove on PATH"
systemd-analyze verify /lib/systemd/system/zadiruze.service || fail "systemd-analyze verify rejects the installed unit"
echo "ok: installed; $dir is root's alone, $data the group's (2770)"
if [ "$init" = systemd ]; then
    echo "NOT RUN: the unit's start by systemd (systemctl start zadiruze) is left to a machine that may reboot"
else
    echo "NOT RUN: systemd is not PID 1 here ($init is), so the unit itself was not started; the host is started as root as it would be"
fi

useradd --create-home --home-dir "$work/$staff_a" --groups rurirovove "$staff_a"
useradd --create-home --home-dir "$work/$staff_b" --groups rurirovove "$staff_b"
useradd --create-home --home-dir "$work/$outsider" "$outsider"
cp "$here/session.sh" "$here/../support/with-window-manager.sh" "$work/"

# --- The service host: the system's, not a staff member's -------------------------------------
start_host
server=$(server_pid) || { report; fail "no exam server runs as the system user rurirovove"; }
[ "$(stat -c %U "/proc/$host")" = rurirovove ] || fail "the service host runs as $(stat -c %U "/proc/$host"), not rurirovove"
[ "$(readlink "/proc/$server/cwd")" = "$data" ] || fail "the exam server runs in $(readlink "/proc/$server/cwd"), not $data"
grep -E '^Cap(Prm|Eff|Amb):' "/proc/$server/status" | grep -qv '0000000000000000' &&
    fail "the exam server holds capabilities: $(grep ^Cap "/proc/$server/status")"
[ "$(stat -c '%U:%G %a' /run/rurirovove)" = "rurirovove:rurirovove 750" ] || fail "/run/rurirovove is $(stat -c '%U:%G %a' /run/rurirovove)"
[ "$(as "$staff_a" "$dir/HarborService" status)" = "running $server" ] || fail "staff A's status request was not answered"
echo "ok: the host runs as rurirovove and keeps $dir/corvid running in $data"

# --- Staff A and staff B: the same exam data, each their own browser profile -------------------
start_session "$staff_a" answer-of-staffa "$work/a"
archive_a=$(ls -d "$data"/backup.* | head -n 1)
grep -q '打包失败' "$data/runlog/runlog.txt" && { report; fail "staff A's export failed"; }
grep -Eq '打包用的 7-Zip 库: /usr/lib/p?7zip/7z\.so（(7-Zip [0-9]+\.[0-9]{2}|版本不明)）' "$data/runlog/runlog.txt" ||
    { report; fail "the run log does not name the system's 7-Zip library the export packed with"; }
7z t -plumo "$archive_a" >/dev/null || fail "staff A's export archive does not test as a 7z archive"
profile_a="$work/$staff_a/.local/share/rurirovove/uCache/path1"
[ -d "$profile_a" ] || fail "staff A's browser profile is not under A's own XDG directories"
[ "$(stat -c '%U %a' "$work/$staff_a/.local/share/rurirovove")" = "$staff_a 700" ] || fail "staff A's profile folder is not private"
[ -e "$dir/uCache" ] || [ -e "$data/uCache" ] && fail "a browser profile was written into a shared directory"
helpers=$(pgrep -u "$staff_a" -f QtWebEngineProcess)
[ -n "$helpers" ] || fail "no Chromium helper processes"
client=$(cat "$work/a/client.pid")
sandboxed=""
for pid in $helpers; do
    tr '\0' ' ' < "/proc/$pid/cmdline" | grep -q -- '--no-sandbox' && fail "Chromium runs with --no-sandbox"
    [ "$(readlink "/proc/$pid/ns/user")" != "$(readlink "/proc/$client/ns/user")" ] && sandboxed=yes
done
[ -n "$sandboxed" ] || fail "no Chromium process runs in a sandbox namespace of its own"
if command -v xdg-open >/dev/null; then
    echo "NOT RUN: xdg-utils is installed here, so the export folder's failure to open was not seen"
else
    grep -q "无法打开文件夹 $data：找不到xdg-open" "$data/runlog/runlog.txt" ||
        { report; fail "without xdg-utils, the run log does not say the export folder could not be opened"; }
fi
echo "ok: staff A answered and exported $archive_a; profile private to A; Chromium sandboxed"

# The client still open: the service goes away, and A's next export must fail loudly.
stop_host
touch "$work/a/again"
wait_until 90 test -e "$work/a/ready-again" || { show session "$work/a/session.log"; report; fail "the second export never ended"; }
grep -q '打包失败:' "$data/runlog/runlog.txt" || { report; fail "the export without the service did not report its failure"; }
[ "$(ls -d "$data"/backup.* | wc -l)" = 1 ] || fail "the export without the service wrote an archive"
end_session "$work/a"
echo "ok: without the service, staff A's export failed (errcode 1) and said why"

# Start-up without the service: one run-log line naming the cause. The client, left at its failure
# message, is then crashed: its dump is A's own.
runuser -u "$staff_a" -- xvfb-run -a -s "-screen 0 1920x1080x24" timeout -s SEGV 10 rurirovove >/dev/null 2>&1
grep -q '无法启动考试服务器：服务zadiruze未运行' "$data/runlog/runlog.txt" ||
    { report; fail "the client's start-up without the service named no cause"; }
dump="$work/$staff_a/.local/state/rurirovove/Error.dmp"
[ "$(stat -c '%U %a' "$dump" 2>/dev/null)" = "$staff_a 600" ] || fail "the crash left no Error.dmp private to A in A's XDG state folder"
[ -e "$dir/Error.dmp" ] || [ -e "$data/Error.dmp" ] && fail "a crash dump was written into a shared directory"
echo "ok: the client's start-up without the service named the cause in the run log; its crash dump is A's own"

start_host
start_session "$staff_b" answer-of-staffb "$work/b"
archive_b=$(ls -d "$data"/backup.* | grep -vxF "$archive_a" | head -n 1)
[ -n "$archive_b" ] || fail "staff B's export wrote no archive"
7z t -plumo "$archive_b" >/dev/null || fail "staff B's export archive does not test as a 7z archive"
mkdir "$work/unpacked"
7z x -plumo -o"$work/unpacked" "$archive_b" >/dev/null || fail "staff B's archive cannot be unpacked"
grep -aqr answer-of-staffa "$work/unpacked" || fail "staff B's export does not hold staff A's answers"
grep -aqr answer-of-staffb "$work/unpacked" || fail "staff B's export does not hold staff B's answers"
[ -d "$work/$staff_b/.local/share/rurirovove/uCache/path1" ] || fail "staff B has no browser profile of their own"
as "$staff_b" test -r "$profile_a" && fail "staff B can read staff A's browser profile"
end_session "$work/b"
echo "ok: staff B exported the same exam data, A's answers included, with a profile of B's own"

bad=$(find "$data" ! -type l -perm /007 -printf '%M %p\n')
[ -z "$bad" ] || fail "files in $data open to other accounts:"$'\n'"$bad"
bad=$(find "$data" -type f -perm /7000 -printf '%M %p\n')
[ -z "$bad" ] || fail "files in $data with set-id bits:"$'\n'"$bad"
no_staff_processes() { ! pgrep -u "$staff_a,$staff_b" >/dev/null; }
wait_until 30 no_staff_processes ||
    fail "processes run as staff accounts after their sessions:"$'\n'"$(pgrep -a -u "$staff_a,$staff_b"; ps -o user,pid,stat,args -u "$staff_a,$staff_b")"
echo "ok: nothing in $data is open to others; no process runs as a staff account"

# --- The account outside the group ---------------------------------------------------------------
for target in "$data/exam.db" "$data/runlog/runlog.txt" "$archive_a" "$data/HarborLog.txt"; do
    as "$outsider" cat "$target" >/dev/null 2>&1 && fail "the outsider can read $target"
done
as "$outsider" ls "$data" >/dev/null 2>&1 && fail "the outsider can list $data"
as "$outsider" "$dir/HarborService" status >/dev/null 2>&1 && fail "the outsider reached the control channel"
server=$(server_pid)
as "$outsider" sh "$dir/stop.bat" 2>/dev/null && fail "the outsider's stop.bat ended with 0"
[ "$(server_pid)" = "$server" ] || fail "the outsider stopped the exam server"
echo "ok: the outsider reads nothing, cannot reach the channel, cannot stop the server"

# --- Staff's batch files, loudly ---------------------------------------------------------------
stop_held "$staff_a"
[ -z "$(server_pid)" ] || fail "stop.bat ended with 0 while the exam server still runs"
sleep 3
[ -z "$(server_pid)" ] || fail "the stopped exam server was started again unasked"
release_held || fail "staff A's restart.bat failed"
server_answers || fail "restart.bat ended with 0 but the exam server does not answer"
echo "ok: stop.bat stops and keeps stopped; restart.bat brings the server back"

# --- A server killed with -9 comes back --------------------------------------------------------
server=$(server_pid)
kill -9 "$server"
wait_until 10 sh -c "pgrep -x -u rurirovove corvid | grep -vqx $server" || { report; fail "the killed exam server did not come back"; }
grep -q "corvid（进程$server）意外退出（信号9）" "$data/HarborLog.txt" || { report; fail "HarborLog.txt does not say the server died"; }
wait_until 10 server_answers || fail "the restarted exam server does not answer"
echo "ok: killed with -9, the exam server was back within seconds, and HarborLog.txt says so"

# --- Bad control requests ------------------------------------------------------------------------
ask() { as "$staff_a" python3 -c '
import socket, sys
s = socket.socket(socket.AF_UNIX); s.connect(sys.argv[1]); s.settimeout(10)
try:
    s.sendall(sys.argv[2].encode("utf-8", "surrogateescape") * int(sys.argv[3]))
except OSError:
    pass
print(s.recv(4096).decode("utf-8", "replace").strip())' "$control" "$@"; }
for request in 'nonsense\n:1' 'x:1048576' $'\xff\xfe\n:1' 'stop:0'; do
    text="${request%:*}"; times="${request##*:}"
    reply=$(ask "$(printf "$text")" "$times")
    case "$reply" in error\ *) ;; *) fail "the request ${text:0:20}×$times got: $reply" ;; esac
done
as "$staff_a" "$dir/HarborService" shutdown >/dev/null 2>&1 && fail "staff A ended the service host"
[ "$(as "$staff_a" "$dir/HarborService" status)" = "running $(server_pid)" ] || fail "the host did not survive bad requests"
echo "ok: garbage, 1 MB, unfinished requests and a staff member's shutdown got error replies; the host runs on"

# --- A data directory that is not as it must be ----------------------------------------------------
stop_host
mv "$data" "$data.kept"
check_refused() {
    local code
    "$dir/HarborService" > "$work/refused.log" 2>&1
    code=$?
    [ "$code" = 78 ] || { cat "$work/refused.log"; fail "$1: the host ended with $code, not 78"; }
    [ "$(grep -c . "$work/refused.log")" = 1 ] || { cat "$work/refused.log"; fail "$1: not one line"; }
    grep -q "数据目录$data" "$work/refused.log" || { cat "$work/refused.log"; fail "$1: the line does not name $data"; }
    pgrep -x corvid >/dev/null && fail "$1: an exam server was started"
}
check_refused "missing"
touch "$data"
check_refused "not a directory"
rm "$data"
mkdir -m 0777 "$data"
check_refused "open to everyone"
[ "$(stat -c %a "$data")" = 777 ] || fail "the host changed the open data directory's mode"
grep -q '属主或权限不对' "$data/HarborLog.txt" || fail "no HarborLog.txt line for the open data directory"
rm -rf "$data"
mkdir -m 2770 "$data"
chown "$staff_a:rurirovove" "$data"
check_refused "owned by a staff member"
rm -rf "$data"
mv "$data.kept" "$data"
echo "ok: a missing, not-a-directory, open or staff-owned data directory: one line, exit 78, left as it was"

# --- Upgrade, remove, purge, install again ---------------------------------------------------------
start_host
old_server=$(server_pid)
# Without systemd, prerm ends the host and postinst starts it again on the new program.
apt install -y -q --no-install-recommends --reinstall "$deb"
host=""
wait_until 20 sh -c 'pgrep -x -u rurirovove corvid >/dev/null' || { report; fail "the upgrade did not bring the exam server back"; }
new_server=$(server_pid)
[ "$new_server" != "$old_server" ] || fail "the upgrade left the old exam server running"
[ "$(readlink "/proc/$new_server/exe")" = "$dir/corvid" ] || fail "the exam server runs $(readlink "/proc/$new_server/exe")"
echo "ok: apt-get install --reinstall restarted the exam server on the new program"

counts=$(curl -s --max-time 5 http://127.0.0.1:3127/proxy/seting/config)
echo "$counts" | grep -q '"unCorrectCount":[1-9]' || fail "the exam server holds no unsent answers: $counts"
stop_held "$staff_a"
sums=$(data_sums)
apt remove -y -q rurirovove
[ -z "$(pgrep -x corvid)" ] || fail "an exam server still runs after apt-get remove"
ps -C HarborService -o stat= | grep -qv '^Z' && fail "the service host still runs after apt-get remove"
[ "$(data_sums)" = "$sums" ] || fail "apt-get remove changed the exam data"
kill "$held_by"
wait "$held_runner"
for gone in "$dir/Rurirovove" "$dir/HarborService" "$dir/corvid" /lib/systemd/system/zadiruze.service; do
    [ -e "$gone" ] && fail "$gone is still there after apt-get remove"
done
echo "ok: apt-get remove left no exam server and the data as they were"

apt purge -y -q rurirovove
grep -q "rm -rf $data" "$work/apt.log" || { cat "$work/apt.log"; fail "purge did not say where the data stayed"; }
[ "$(data_sums)" = "$sums" ] || fail "apt-get purge changed the exam data"
[ -e /etc/rurirovove/rurirovove.conf ] && fail "purge left the conffile"
id rurirovove >/dev/null 2>&1 || fail "purge removed the system user"
echo "ok: apt-get purge kept the exam data and exports and said where"

apt install -y -q --no-install-recommends "$deb"
start_host
server=$(server_pid)
[ "$(readlink "/proc/$server/exe")" = "$dir/corvid" ] || fail "the new exam server runs $(readlink "/proc/$server/exe")"
[ "$(curl -s --max-time 5 http://127.0.0.1:3127/proxy/seting/config)" = "$counts" ] ||
    fail "the new exam server does not serve the old data ($counts before)"
stop_host
echo "ok: installed again, a new exam server serves the old data"
echo "PASS"
