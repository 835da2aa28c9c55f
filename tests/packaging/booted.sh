#!/bin/bash
# booted.sh install DEB LIBRARY | booted.sh again LIBRARY
# The part of debian13.sh and upgrade.sh inside a booted Debian tree, as root, with systemd as PID 1
# and no network. "install": apt-get install of the package from apt's cache (nothing forced), then
# as "again". "again": zadiruze active with corvid as the system user, a staff account's client
# exporting through the real page (session.sh) with 7-Zip's library LIBRARY, the system's 7z on the
# archive, an account outside the group unable to stop the server or read the data.
set -u
. "$(dirname "$0")/common.sh"
here="$(cd "$(dirname "$0")" && pwd)"
mode="$1"
[ "$mode" = install ] && { deb="$2"; shift; }
library="$2"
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
release() { . /etc/os-release; echo "Debian $VERSION_ID"; }

install_package() {
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$deb" > "$work/apt.log" 2>&1 ||
        { cat "$work/apt.log"; fail "apt-get install of the package failed on $(release)"; }
    echo "ok: apt-get install on $(release), nothing forced; 7-Zip from:" \
        "$(dpkg-query -W -f='${db:Status-Abbrev} ${Package} ${Version}\n' 7zip p7zip-full 2>/dev/null | awk '$1 == "ii" {printf "%s %s; ", $2, $3}')"
    [ -e "$dir/7z.so" ] && fail "$dir/7z.so is there: the package brings no 7-Zip library of its own"
    dpkg-query -W -f='${Package}\n' 'libcpp-httplib*' 2>/dev/null | grep -q . && fail "a libcpp-httplib package was installed"
}

check_service() {
    wait_until 30 systemctl is-active --quiet zadiruze || { report; fail "zadiruze is not active"; }
    wait_until 20 server_answers || { report; fail "the exam server does not answer"; }
    server=$(server_pid) || { report; fail "no exam server runs as the system user rurirovove"; }
    [ "$(id -u rurirovove)" -lt 1000 ] || fail "rurirovove is not a system user"
    [ "$(readlink "/proc/$server/exe")" = "$dir/corvid" ] || fail "the exam server runs $(readlink "/proc/$server/exe")"
    echo "ok: zadiruze is active, corvid runs as the system user rurirovove"
}

export_as_staff() {
    local archive line before
    id "$staff" >/dev/null 2>&1 || useradd --create-home --groups rurirovove "$staff"
    before=$(ls -d "$data"/backup.* 2>/dev/null)
    mkdir -p "$work/a"
    chown "$staff:" "$work/a"
    local lines=$(cat "$data/runlog/runlog.txt" 2>/dev/null | wc -l)
    runuser -u "$staff" -- setsid xvfb-run -a -s "-screen 0 1920x1080x24" \
        "$here/with-window-manager.sh" "$here/session.sh" "$work/a" "$data" "answer-on-$mode" &
    local session=$!
    wait_until 240 test -e "$work/a/ready" ||
        { show session "$work/a/session.log"; show client "$work/a/client.log"; report; fail "the staff session never got ready"; }
    if [ -s "$work/a/session.log" ]; then
        show session "$work/a/session.log"; show "client output" "$work/a/client.log"; report
        fail "the staff session failed"
    fi
    archive=$(ls -d "$data"/backup.* | grep -v '\.staging$' | grep -vxF "$before" | head -n 1)
    [ -n "$archive" ] || fail "the export wrote no archive"
    tail -n +"$((lines + 1))" "$data/runlog/runlog.txt" | grep -q '打包失败' && { report; fail "the staff's export failed"; }
    line=$(tail -n +"$((lines + 1))" "$data/runlog/runlog.txt" | grep -o '打包用的 7-Zip 库: .*' | tr -d '\r')
    echo "$line" | grep -Eq "${library//./\\.}（7-Zip [0-9]+\\.[0-9]{2}）" ||
        { report; fail "the export did not pack with $library: $line"; }
    7z t -plumo "$archive" > "$work/7z.log" 2>&1 || { cat "$work/7z.log"; fail "the system's 7z does not pass $archive"; }
    rm -rf "$work/unpacked"
    mkdir "$work/unpacked"
    7z x -plumo -o"$work/unpacked" "$archive" >/dev/null || fail "the archive cannot be unpacked"
    grep -aqr "answer-on-$mode" "$work/unpacked" || fail "the archive does not hold the staff's answers"
    touch "$work/a/release"
    wait "$session"
    echo "ok: the staff's client exported $archive through the page; run log: $line;" \
        "$(sed -n 's/^\(7-Zip [^:]*\):.*/\1/p' "$work/7z.log" | head -n 1) tests it Ok"
}

check_outsider() {
    local server
    id "$outsider" >/dev/null 2>&1 || useradd --create-home "$outsider"
    server=$(server_pid)
    runuser -u "$outsider" -- sh "$dir/stop.bat" >/dev/null 2>&1 && fail "the outsider's stop.bat ended with 0"
    runuser -u "$outsider" -- systemctl stop zadiruze >/dev/null 2>&1 && fail "the outsider's systemctl stop ended with 0"
    runuser -u "$outsider" -- cat "$data/exam.db" >/dev/null 2>&1 && fail "the outsider can read the exam data"
    sleep 1
    [ "$(server_pid)" = "$server" ] || fail "the outsider stopped the exam server"
    systemctl is-active --quiet zadiruze || fail "zadiruze is not active after the outsider's tries"
    echo "ok: the outsider can neither stop the server (stop.bat, systemctl) nor read the data"
}

[ "$mode" = install ] && install_package
check_service
export_as_staff
check_outsider
