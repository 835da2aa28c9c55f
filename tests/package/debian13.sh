#!/bin/bash
# debian13.sh PACKAGE_DIR VERSION
# The package on a fresh Debian 13 under a real systemd: a Debian 13 tree made with debootstrap from
# the mirror this machine's apt uses (kept in $RURIROVOVE_TEST_CACHE, /var/cache/rurirovove-tests by
# default, with the packages apt fetched for it, so that a second run fetches nothing), started
# afresh on an overlay, booted with systemd-nspawn -b --private-network, and inside it (booted.sh):
# apt-get install of the .deb with no forced option, zadiruze active with corvid as the system user,
# a staff account's client on a virtual display exporting through the real page, the system's 7z
# testing the archive, an account outside the group unable to stop the server.
# Skipped (77) without root, debootstrap or systemd-nspawn, or when the mirror cannot be reached for
# a tree that is not cached yet. The tree's changes and the overlay go when the test ends.
set -u
. "$(dirname "$0")/common.sh"
become_root "$0" "$@"
here="$(cd "$(dirname "$0")" && pwd)"
deb="$1/rurirovove_$2_amd64.deb"
[ -f "$deb" ] || fail "no $deb"
for tool in debootstrap systemd-nspawn nsenter; do
    command -v "$tool" >/dev/null || skip "no $tool here (scripts/install-deps.sh installs it)"
done
cache="${RURIROVOVE_TEST_CACHE:-/var/cache/rurirovove-tests}/debian-13"
base="$cache/root"
archives="$cache/archives"
started=$(date +%s)
took() { echo "($(( $(date +%s) - started )) s)"; }

# The mirror of this machine's own apt sources.
mirror() {
    { sed -n 's/^URIs:[[:space:]]*//p' /etc/apt/sources.list.d/*.sources 2>/dev/null
      sed -n 's/^deb[[:space:]]\+\(\[[^]]*\][[:space:]]\+\)\?\([^[:space:]]*\).*/\2/p' /etc/apt/sources.list 2>/dev/null
    } | awk '{print $1}' | grep -m 1 '/debian/\?$'
}

# The tree debootstrap makes, with what the test drives the client with; kept once complete.
make_base() {
    [ -e "$base/.complete" ] && return 0
    local from
    from=$(mirror) || skip "no Debian mirror in this machine's apt sources"
    rm -rf "$base.new"
    mkdir -p "$cache" "$archives"
    echo "making the Debian 13 tree from $from (first run only)"
    debootstrap --variant=minbase \
        --include=systemd,systemd-sysv,dbus,xvfb,xauth,xdotool,openbox,x11-utils,fonts-wqy-zenhei,curl,procps,iproute2 \
        trixie "$base.new" "$from" > "$cache/debootstrap.log" 2>&1 ||
        { tail -n 5 "$cache/debootstrap.log"; rm -rf "$base.new"; skip "debootstrap of Debian 13 failed (mirror out of reach?)"; }
    rm -rf "$base"
    mv "$base.new" "$base"
    touch "$base/.complete"
}

work=""
container=""
# The container is powered off (systemd-nspawn passes SIGTERM on as a shutdown request) before its
# overlay goes; the cached tree below it is never written.
cleanup() {
    [ -n "$container" ] && kill "$container" 2>/dev/null && wait "$container" 2>/dev/null
    [ -n "$work" ] || return
    mountpoint -q "$work/root" && { umount "$work/root" || umount -l "$work/root"; }
    mountpoint -q "$work/root" || rm -rf "$work"
}
trap cleanup EXIT

make_base
echo "ok: the Debian 13 tree is there $(took)"
work=$(mktemp -d /var/tmp/rurirovove-debian13.XXXXXX)
mkdir "$work/upper" "$work/overlay" "$work/root"
mount -t overlay overlay -o "lowerdir=$base,upperdir=$work/upper,workdir=$work/overlay" "$work/root" ||
    fail "cannot mount an overlay on the cached tree"
mkdir -p "$work/root/srv/rurirovove"
cp "$deb" "$here/booted.sh" "$here/common.sh" "$here/session.sh" "$here/../support/with-window-manager.sh" \
    "$work/root/srv/rurirovove/"
printf 'rurirovove-debian13\n' > "$work/root/etc/hostname"

# The container's systemd (257) runs on the unified cgroup hierarchy only. Registered with no
# machine manager, so that a host without systemd as PID 1 runs it too.
nspawn() {
    exec env SYSTEMD_NSPAWN_UNIFIED_HIERARCHY=1 systemd-nspawn -q -D "$work/root" --register=no --keep-unit \
        --bind="$archives:/var/cache/apt/archives" "$@"
}
# Whatever the package needs from the mirror, fetched before the boot (the booted tree has no network);
# lists made stale by the mirror's updates are renewed once.
fetch() { (nspawn --setenv=DEBIAN_FRONTEND=noninteractive apt-get install -y -q --download-only --no-install-recommends "/srv/rurirovove/${deb##*/}") > "$work/fetch.log" 2>&1; }
if ! fetch; then
    (nspawn apt-get update -q) > "$work/update.log" 2>&1 || { cat "$work/update.log"; skip "apt-get update in the Debian 13 tree failed (mirror out of reach?)"; }
    fetch || { cat "$work/fetch.log"; fail "apt-get cannot fetch what the package needs on Debian 13"; }
fi
echo "ok: what the package needs from Debian 13 is in the cache $(took)"

(nspawn -b --private-network --console=passive -M rurirovove-debian13) > "$work/boot.log" 2>&1 &
container=$!
leader() { pgrep -P "$container" -x systemd; }
wait_until 30 sh -c "pgrep -P $container -x systemd >/dev/null" || { cat "$work/boot.log"; fail "systemd did not start in the container"; }
pid1=$(leader)
inside() { nsenter -t "$pid1" -a env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }
state=$(timeout 120 nsenter -t "$pid1" -a systemctl is-system-running --wait 2>&1)
case "$state" in
    running) ;;
    degraded) echo "note: the booted tree is degraded:"; inside systemctl --failed --no-pager --plain ;;
    *) cat "$work/boot.log"; fail "the container did not finish booting ($state)" ;;
esac
echo "ok: Debian 13 booted with systemd $(inside systemctl --version | sed -n '1s/systemd \([0-9]*\).*/\1/p') as PID 1, without network $(took)"

inside bash /srv/rurirovove/booted.sh "/srv/rurirovove/${deb##*/}"
status=$?
echo "the whole test $(took)"
[ "$status" = 0 ] && echo "PASS"
exit "$status"
