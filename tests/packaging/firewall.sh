#!/bin/bash
# firewall.sh STAGE_DIR POSTRM
# The exam server's ports in nftables, tried as root in a network namespace of the test's own
# (unshare -n), so that the machine's rules are never touched:
#   - a machine without an nftables firewall (no rule set) is left as it is;
#   - an ordinary user's host leaves the firewall alone and says so;
#   - the unit's privileged step of an installed copy (HarborService firewall, as root) opens TCP
#     3126-3127 inbound in its own table and starts nothing;
#   - a host given CAP_NET_ADMIN as an ordinary user does the same, and the exam server it starts
#     holds no capability;
#   - a second run (as root) adds nothing;
#   - the package's removal (postrm remove) takes the table away, and only that table.
set -u
. "$(dirname "$0")/common.sh"
become_root "$0" "$@"
stage="$1"
postrm="$2"
[ -x /usr/sbin/nft ] || skip "nftables is not installed"

base=$(mktemp -d)
chmod 755 "$base"
trap 'rm -rf "$base"' EXIT
cp -r "$stage/HarborService" "$stage/corvid" "$stage/webapp" "$base/"
chmod 777 "$base"
machine_rules=$(nft list ruleset)

# A process namespace too: the exam server started here is the only one the host sees.
unshare --net --pid --fork --mount-proc bash -s "$base" "$postrm" <<'IN_NAMESPACE' || exit 1
set -u
dir="$1"
postrm="$2"
ip link set lo up
fail() { echo "FAIL: $*"; exit 1; }
port_rules() { nft list table inet rurirovove 2>/dev/null | grep -c 'tcp dport 3126-3127 accept'; }
# Only this namespace's processes are in sight: the exam server an ordinary user's host started.
stop_server() {
    local server
    server=$(pgrep -x corvid) || return 0
    kill $server
    while pgrep -x corvid >/dev/null; do sleep 0.1; done
}

"$dir/HarborService"
grep -q "nftables未启用，跳过防火墙设置!" "$dir/HarborLog.txt" || fail "no log line for a machine without an nftables firewall"
[ -z "$(nft list tables)" ] || fail "the host changed a machine without an nftables firewall: $(nft list ruleset)"

# The machine's firewall, as Debian's /etc/nftables.conf sets it up.
nft -f - <<'RULES' || fail "cannot load a firewall into the namespace"
table inet filter {
    chain input { type filter hook input priority filter; }
    chain forward { type filter hook forward priority filter; }
    chain output { type filter hook output priority filter; }
}
RULES

rm "$dir/HarborLog.txt"
setpriv --reuid=65534 --regid=65534 --clear-groups "$dir/HarborService"
grep -q "无权修改防火墙" "$dir/HarborLog.txt" || fail "the ordinary user's host did not say it left the firewall alone"
[ "$(port_rules)" = 0 ] || fail "an ordinary user's host changed the firewall"
stop_server


# The unit's step before the service starts: "+" gives it root; an installed copy is one whose
# program directory holds rurirovove.conf.
touch "$dir/rurirovove.conf"
"$dir/HarborService" firewall > "$dir/firewall.out" || fail "the firewall step ended with $?"
rm "$dir/rurirovove.conf"
grep -q "已在nftables中打开TCP端口3126-3127!" "$dir/firewall.out" || fail "the firewall step did not say it opened the ports: $(cat "$dir/firewall.out")"
[ "$(port_rules)" = 1 ] || fail "the firewall step did not open the ports: $(nft list ruleset)"
pgrep -x corvid >/dev/null && fail "the firewall step started an exam server"
nft delete table inet rurirovove

# An ordinary user given CAP_NET_ADMIN as an ambient capability.
setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=+net_admin --ambient-caps=+net_admin "$dir/HarborService"
grep -q "已在nftables中打开TCP端口3126-3127!" "$dir/HarborLog.txt" || fail "no log line for the opened ports"$'\n'"$(cat "$dir/HarborLog.txt")"
[ "$(port_rules)" = 1 ] || fail "the ports were not opened: $(nft list ruleset)"
nft list chain inet rurirovove input | grep -q 'hook input' || fail "the rule is not in an input chain"
server=$(pgrep -x corvid)
[ -n "$server" ] || fail "the unit's host started no exam server"$'\n'"$(cat "$dir/HarborLog.txt")"
grep -E '^Cap(Prm|Eff|Amb):' "/proc/$server/status" | grep -qv '0000000000000000' &&
    fail "the exam server holds capabilities: $(grep ^Cap "/proc/$server/status")"
stop_server

rm "$dir/HarborLog.txt"
"$dir/HarborService"
grep -q "防火墙规则已存在!" "$dir/HarborLog.txt" || fail "the second run did not find the rules"
[ "$(port_rules)" = 1 ] || fail "a second run added the rules again: $(nft list ruleset)"

sh "$postrm" remove || fail "postrm remove ended with $?"
nft list table inet rurirovove >/dev/null 2>&1 && fail "the package's removal left the table"
nft list table inet filter >/dev/null 2>&1 || fail "the package's removal took the machine's own table"
echo "ok: left alone without a firewall and by an ordinary user; opened once; taken away by the removal"
IN_NAMESPACE

[ "$(nft list ruleset)" = "$machine_rules" ] || fail "the machine's own rules changed"
echo "PASS"
