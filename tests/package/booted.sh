#!/bin/bash
# booted.sh DEB
# debian13.sh's part inside the booted Debian 13 tree, as root, with systemd as PID 1 and no network:
# apt-get install of the package from apt's cache, the unit's start by systemd, a staff account's
# export through the real page (session.sh), the system's 7z on the archive, an outsider.
set -u
. "$(dirname "$0")/common.sh"
here="$(cd "$(dirname "$0")" && pwd)"
deb="$1"
dir=/opt/rurirovove
data=/var/lib/rurirovove
staff=rurirovove-staffa
outsider=rurirovove-guest
work=$(mktemp -d)
chmod 755 "$work"
show() { echo "--- $1"; cat "$2" 2>/dev/null; }
report() {
    show HarborLog.txt "$data/HarborLog.txt"; show "run log" "$data/runlog/runlog.txt"
    journalctl -u zadiruze --no-pager -n 30
}
server_pid() { pgrep -x -u rurirovove corvid; }
server_answers() { curl -s --max-time 2 http://127.0.0.1:3127/proxy/connect | grep -q '"ret"'; }

DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$deb" > "$work/apt.log" 2>&1 ||
    { cat "$work/apt.log"; fail "apt-get install of the package failed on Debian 13"; }
grep -E '^(Inst|Setting up) (7zip|p7zip|libqt5webengine)' "$work/apt.log" | head -n 5
echo "ok: apt-get install on Debian 13, nothing forced: $(dpkg-query -W -f='${Version}' 7zip 2>/dev/null | sed 's/^/7zip /')"
[ -e "$dir/7z.so" ] && fail "$dir/7z.so is there: the package brings no 7-Zip library of its own"
dpkg-query -W -f='${Package}\n' 'libcpp-httplib*' 2>/dev/null | grep -q . && fail "a libcpp-httplib package was installed"

wait_until 30 systemctl is-active --quiet zadiruze || { report; fail "zadiruze is not active after the install"; }
wait_until 20 server_answers || { report; fail "the exam server does not answer"; }
server=$(server_pid) || { report; fail "no exam server runs as the system user rurirovove"; }
[ "$(id -u rurirovove)" -lt 1000 ] || fail "rurirovove is not a system user"
[ "$(readlink "/proc/$server/exe")" = "$dir/corvid" ] || fail "the exam server runs $(readlink "/proc/$server/exe")"
echo "ok: zadiruze is active (systemd $(systemctl show -p MainPID --value zadiruze)), corvid runs as rurirovove"

useradd --create-home --groups rurirovove "$staff"
useradd --create-home "$outsider"
mkdir -p "$work/a"
chown "$staff:" "$work/a"
runuser -u "$staff" -- setsid xvfb-run -a -s "-screen 0 1920x1080x24" \
    "$here/with-window-manager.sh" "$here/session.sh" "$work/a" "$data" answer-on-debian13 &
session=$!
wait_until 240 test -e "$work/a/ready" || { show session "$work/a/session.log"; show client "$work/a/client.log"; report; fail "the staff session never got ready"; }
if [ -s "$work/a/session.log" ]; then
    show session "$work/a/session.log"; show "client output" "$work/a/client.log"; report
    fail "the staff session failed"
fi
archive=$(ls -d "$data"/backup.* | grep -v '\.staging$' | head -n 1)
grep -q '打包失败' "$data/runlog/runlog.txt" && { report; fail "the staff's export failed"; }
line=$(grep -o '打包用的 7-Zip 库: .*' "$data/runlog/runlog.txt" | tr -d '\r')
echo "$line" | grep -Eq '/usr/lib/7zip/7z\.so（7-Zip [0-9]+\.[0-9]{2}）' ||
    { report; fail "the export did not pack with 7zip's /usr/lib/7zip/7z.so: $line"; }
7z t -plumo "$archive" > "$work/7z.log" 2>&1 || { cat "$work/7z.log"; fail "the system's 7z does not pass $archive"; }
mkdir "$work/unpacked"
7z x -plumo -o"$work/unpacked" "$archive" >/dev/null || fail "the archive cannot be unpacked"
grep -aqr answer-on-debian13 "$work/unpacked" || fail "the archive does not hold the staff's answers"
touch "$work/a/release"
wait "$session"
echo "ok: the staff's client exported $archive through the page; run log: $line; $(sed -n 's/^\(7-Zip [^:]*\):.*/\1/p' "$work/7z.log" | head -n 1) tests it Ok"

server=$(server_pid)
runuser -u "$outsider" -- sh "$dir/stop.bat" >/dev/null 2>&1 && fail "the outsider's stop.bat ended with 0"
runuser -u "$outsider" -- systemctl stop zadiruze >/dev/null 2>&1 && fail "the outsider's systemctl stop ended with 0"
runuser -u "$outsider" -- cat "$data/exam.db" >/dev/null 2>&1 && fail "the outsider can read the exam data"
sleep 1
[ "$(server_pid)" = "$server" ] || fail "the outsider stopped the exam server"
systemctl is-active --quiet zadiruze || fail "zadiruze is not active after the outsider's tries"
echo "ok: the outsider can neither stop the server (stop.bat, systemctl) nor read the data"
