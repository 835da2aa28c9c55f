#!/bin/bash
# install.sh PACKAGE_DIR VERSION
# The package as an exam room PC gets it, on this machine (CI's machine is thrown away after):
# installed with apt-get; the installed client run by an ordinary member of the group rurirovove
# on a virtual display with no exam server running. The client's start-up starts the service
# host, which brings up the packaged exam server as that user; the exam application shows, and
# an export through the bridge writes its archive into the program directory; Chromium runs
# sandboxed, although its environment asks for the sandbox off. Then apt-get remove: the program
# is gone, the exam data stays; purge takes the rest.
# The package is purged and the test user removed at the end, whatever happened.
# The test runs in a network and process namespace of its own (the file system, users and
# packages are the machine's): exam servers and port 3127 of other runs are out of its sight.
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
dir=/opt/rurirovove
user=rurirovove-pkgtest
[ -f "$deb" ] || fail "no $deb"
dpkg-query -W -f='${Status}' rurirovove 2>/dev/null | grep -q installed &&
    skip "a rurirovove package is installed here; the test would replace it"
[ -e "$dir" ] && skip "$dir exists (exam data of an earlier installation?); the test would purge it"
id "$user" >/dev/null 2>&1 && skip "the user $user exists already"

work=$(mktemp -d)
chmod 755 "$work"
cleanup() {
    local pids
    pids=$(pgrep -u "$user" | tr '\n' ' ')
    [ -n "$pids" ] && kill $pids 2>/dev/null
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -q rurirovove >/dev/null 2>&1
    id "$user" >/dev/null 2>&1 && userdel -r "$user" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
show() { echo "--- $1"; cat "$2" 2>/dev/null; }

DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$deb" > "$work/install.log" 2>&1 ||
    { cat "$work/install.log"; fail "apt-get install failed"; }
getent group rurirovove >/dev/null || fail "no group rurirovove"
[ "$(stat -c '%U:%G %a' "$dir")" = "root:rurirovove 2775" ] ||
    fail "$dir is $(stat -c '%U:%G %a' "$dir"), not root:rurirovove 2775"
echo "ok: installed; $dir belongs to the group rurirovove"

systemd-analyze verify /lib/systemd/system/zadiruze@.service || fail "systemd-analyze verify rejects the installed unit"
if [ "$init" = systemd ]; then
    echo "NOT RUN: the unit's boot start (systemctl enable --now zadiruze@USER) is left to a machine that may reboot"
else
    echo "NOT RUN: systemd is not PID 1 here ($init is), so the unit's boot start (systemctl enable --now zadiruze@USER) was not tried"
fi

useradd --create-home --home-dir "$work/home" --groups rurirovove "$user"
mkdir "$work/out"
cp "$here/session.sh" "$here/../support/with-window-manager.sh" "$work/"
chown "$user:" "$work/out"
runuser -u "$user" -- setsid xvfb-run -a -s "-screen 0 1920x1080x24" \
    "$work/with-window-manager.sh" "$work/session.sh" "$work/out" &
session=$!
wait_until 240 test -e "$work/out/ready" || { show session "$work/out/session.log"; fail "the session never got ready"; }

report() {
    show "session" "$work/out/session.log"; show "client output" "$work/out/client.log"
    show HarborLog.txt "$dir/HarborLog.txt"; show "run log" "$dir/runlog/runlog.txt"
}
[ -s "$work/out/session.log" ] && { report; fail "the exam user's session failed"; }

grep -q "启动corvid成功!（用户$user）" "$dir/HarborLog.txt" ||
    { report; fail "the service host did not start the exam server as $user"; }
[ "$(stat -c %U "$dir/HarborLog.txt")" = "$user" ] || fail "HarborLog.txt was not written by the client's host"
server=$(servers_of "$dir")
[ -n "$server" ] || { report; fail "no exam server runs from $dir"; }
[ "$(stat -c %U "/proc/$server")" = "$user" ] || fail "the exam server runs as $(stat -c %U "/proc/$server"), not $user"
echo "ok: the service host brought up $dir/corvid as $user"

archive=$(ls "$dir"/backup.* | head -n 1)
[ "$(stat -c '%U:%G' "$archive")" = "$user:rurirovove" ] || fail "the export archive is $(stat -c '%U:%G' "$archive")"
7z t -plumo "$archive" >/dev/null || fail "the export archive does not test as a 7z archive"
for written in "$dir/runlog/runlog.txt" "$dir/exam.db" "$dir/uCache"; do
    [ -e "$written" ] || fail "$written was not written"
    [ "$(stat -c %G "$written")" = rurirovove ] || fail "$written does not belong to the group"
done
# Another member of the group appends to the same run log (the program directory's default ACL).
member=(setpriv --reuid=65534 --regid="$(getent group rurirovove | cut -d: -f3)" --clear-groups)
if getfacl -p "$dir" 2>/dev/null | grep -q '^default:group:rurirovove:rwx'; then
    "${member[@]}" test -w "$dir/runlog/runlog.txt" || fail "another member of the group cannot write the run log"
    "${member[@]}" test -w "$dir/uploads" || fail "another member of the group cannot write the exam uploads"
else
    echo "NOT RUN: $dir has no default ACL here (a file system without ACLs?), so group members' shared writes were not checked"
fi
echo "ok: the exam application showed; the export through the bridge wrote $archive"

client=$(cat "$work/out/client.pid")
helpers=$(pgrep -u "$user" -f QtWebEngineProcess)
[ -n "$helpers" ] || fail "no Chromium helper processes"
sandboxed=""
for pid in $helpers; do
    tr '\0' ' ' < "/proc/$pid/cmdline" | grep -q -- '--no-sandbox' && fail "Chromium runs with --no-sandbox: $(tr '\0' ' ' < "/proc/$pid/cmdline")"
    [ "$(readlink "/proc/$pid/ns/user")" != "$(readlink "/proc/$client/ns/user")" ] && sandboxed=yes
done
grep -q -- '--no-sandbox' "/proc/$client/cmdline" && fail "the client runs with --no-sandbox"
[ -n "$sandboxed" ] || fail "no Chromium process runs in a sandbox namespace of its own"
echo "ok: Chromium runs sandboxed (no --no-sandbox; its helpers in user namespaces of their own)"

touch "$work/out/release"
wait "$session"
pids=$(pgrep -u "$user" -f QtWebEngineProcess | tr '\n' ' ')
[ -n "$pids" ] && kill $pids

DEBIAN_FRONTEND=noninteractive apt-get remove -y -q rurirovove > "$work/remove.log" 2>&1 ||
    { cat "$work/remove.log"; fail "apt-get remove failed"; }
for gone in "$dir/Rurirovove" "$dir/HarborService" "$dir/corvid" "$dir/7z.so" \
    /usr/share/applications/rurirovove.desktop /lib/systemd/system/zadiruze@.service; do
    [ -e "$gone" ] && fail "$gone is still there after apt-get remove"
done
[ -z "$(servers_of "$dir")" ] || fail "the exam server still runs after apt-get remove"
for kept in "$dir/exam.db" "$dir/uploads" "$dir/logs" "$archive" "$dir/runlog/runlog.txt"; do
    [ -e "$kept" ] || fail "$kept was lost by apt-get remove"
done
echo "ok: apt-get remove took the program away and kept the exam data and the export"

DEBIAN_FRONTEND=noninteractive apt-get purge -y -q rurirovove > "$work/purge.log" 2>&1 ||
    { cat "$work/purge.log"; fail "apt-get purge failed"; }
[ -e "$dir" ] && fail "$dir is still there after purge"
getent group rurirovove >/dev/null && fail "the group is still there after purge"
echo "ok: apt-get purge took the exam data and the group too"
echo "PASS"
