#!/bin/bash
# upgrade.sh PACKAGE_DIR VERSION
# On demand only (it downloads a whole release upgrade): the upgrade a school makes over a holiday.
# A Debian 12 tree (nspawntree.sh) with bookworm-updates and the security archive, booted, the package
# installed with apt-get and a staff export made (booted.sh: p7zip-full's /usr/lib/p7zip/7z.so); then
# its sources turned to Debian 13, apt full-upgrade run in the booted tree, the tree booted again:
# zadiruze active, the old archives unchanged, and a new export packing with 7zip's /usr/lib/7zip/7z.so,
# with no hand step between.
set -u
. "$(dirname "$0")/common.sh"
become_root "$0" "$@"
deb="$1/rurirovove_$2_amd64.deb"
[ -f "$deb" ] || fail "no $deb"
. "$(dirname "$0")/nspawntree.sh"

# The security archive of this machine's apt sources, when it names one.
security=$( { sed -n 's/^URIs:[[:space:]]*//p' /etc/apt/sources.list.d/*.sources 2>/dev/null
              awk '/^deb[[:space:]]/ {print $2}' /etc/apt/sources.list 2>/dev/null; } | grep -m 1 '/debian-security/\?$')
sources() {
    echo "deb $(mirror) $1 main"
    echo "deb $(mirror) $1-updates main"
    [ -z "$security" ] || echo "deb $security $1-security main"
}
archives_sums() { inside sh -c 'cd /var/lib/rurirovove && sha256sum backup.*'; }

open_tree bookworm
sources bookworm > "$work/root/etc/apt/sources.list"
(nspawn apt-get update -q) > "$work/update.log" 2>&1 || { cat "$work/update.log"; skip "apt-get update in the Debian 12 tree failed"; }
fetch install "/srv/rurirovove/${deb##*/}"
boot
inside bash /srv/rurirovove/booted.sh install "/srv/rurirovove/${deb##*/}" /usr/lib/p7zip/7z.so || exit $?
sums=$(archives_sums)
power_off
echo "ok: Debian 12 with the package and a finished exam's export $(took)"

sources trixie > "$work/root/etc/apt/sources.list"
(nspawn apt-get update -q) > "$work/update.log" 2>&1 || { cat "$work/update.log"; fail "apt-get update for Debian 13 failed"; }
fetch full-upgrade
echo "ok: the release upgrade is fetched: $(grep -c '^Get:' "$work/fetch.log") files $(took)"
boot
inside env DEBIAN_FRONTEND=noninteractive apt-get -y -q --no-install-recommends -o Dpkg::Options::=--force-confold full-upgrade \
    > "$work/upgrade.log" 2>&1 || { tail -n 40 "$work/upgrade.log"; fail "apt full-upgrade to Debian 13 failed"; }
grep -E '^(Setting up|Removing) (rurirovove|7zip|p7zip|libcpp-httplib)' "$work/upgrade.log"
echo "ok: apt full-upgrade went through $(took)"
power_off

boot
[ "$(archives_sums)" = "$sums" ] || fail "the archives made on Debian 12 changed:"$'\n'"$sums"$'\n'"$(archives_sums)"
echo "ok: the archives made on Debian 12 are there as they were"
leftovers=$(inside dpkg-query -W -f='${db:Status-Abbrev} ${Package} ${Version}\n' 'libcpp-httplib*' 'p7zip*' 2>/dev/null |
    awk '$1 == "ii" {printf "%s %s; ", $2, $3}')
echo "installed after the upgrade: ${leftovers:-no libcpp-httplib, no p7zip}"
inside bash /srv/rurirovove/booted.sh again /usr/lib/7zip/7z.so || exit $?
echo "the whole upgrade test $(took)"
echo "PASS"
