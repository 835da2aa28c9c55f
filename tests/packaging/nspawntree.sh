# Shared by debian13.sh and upgrade.sh (sourced, after common.sh): a Debian tree made once with
# debootstrap and kept in $RURIROVOVE_TEST_CACHE (/var/cache/rurirovove-tests by default), started
# afresh on an overlay, its packages fetched into a kept apt cache, booted with systemd-nspawn
# without network, and commands run inside it. The overlay and the container go on exit.

here="$(cd "$(dirname "$0")" && pwd)"
cache_root="${RURIROVOVE_TEST_CACHE:-/var/cache/rurirovove-tests}"
started=$(date +%s)
took() { echo "($(( $(date +%s) - started )) s)"; }
for tool in debootstrap systemd-nspawn nsenter; do
    command -v "$tool" >/dev/null || skip "no $tool here (scripts/install-deps.sh installs it)"
done

# The Debian mirror of this machine's own apt sources.
mirror() {
    { sed -n 's/^URIs:[[:space:]]*//p' /etc/apt/sources.list.d/*.sources 2>/dev/null
      sed -n 's/^deb[[:space:]]\+\(\[[^]]*\][[:space:]]\+\)\?\([^[:space:]]*\).*/\2/p' /etc/apt/sources.list 2>/dev/null
    } | awk '{print $1}' | grep -m 1 '/debian/\?$'
}

# make_base RELEASE: base, the folder of the release's tree made by debootstrap (on the first call
# only) with what the tests drive the client with, root/, beside apt's kept cache, archives/.
make_base() {
    local release="$1" dir="$cache_root/$1"
    base="$dir"
    if [ ! -e "$dir/root/.complete" ]; then
        local from
        from=$(mirror) || skip "no Debian mirror in this machine's apt sources"
        rm -rf "$dir/root.new"
        mkdir -p "$dir/archives"
        echo "making the $release tree from $from (first run only)"
        debootstrap --variant=minbase \
            --include=systemd,systemd-sysv,dbus,xvfb,xauth,xdotool,openbox,x11-utils,fonts-wqy-zenhei,curl,procps,iproute2 \
            "$release" "$dir/root.new" "$from" > "$dir/debootstrap.log" 2>&1 ||
            { tail -n 5 "$dir/debootstrap.log"; rm -rf "$dir/root.new"; skip "debootstrap of $release failed (mirror out of reach?)"; }
        rm -rf "$dir/root"
        mv "$dir/root.new" "$dir/root"
        touch "$dir/root/.complete"
    fi
}

work=""
container=""
# The container is powered off (systemd-nspawn passes SIGTERM on as a shutdown request) before its
# overlay goes; the cached tree below it is never written.
power_off() {
    [ -n "$container" ] && kill "$container" 2>/dev/null && wait "$container" 2>/dev/null
    container=""
}
cleanup_tree() {
    power_off
    [ -n "$work" ] || return
    mountpoint -q "$work/root" && { umount "$work/root" || umount -l "$work/root"; }
    mountpoint -q "$work/root" || rm -rf "$work"
}
trap cleanup_tree EXIT

# open_tree RELEASE: $work/root, an overlay on the release's cached tree, holding the package and
# the scripts under /srv/rurirovove.
open_tree() {
    make_base "$1"
    echo "ok: the $1 tree is there $(took)"
    work=$(mktemp -d /var/tmp/rurirovove-tree.XXXXXX)
    mkdir "$work/upper" "$work/overlay" "$work/root"
    mount -t overlay overlay -o "lowerdir=$base/root,upperdir=$work/upper,workdir=$work/overlay" "$work/root" ||
        fail "cannot mount an overlay on the cached tree"
    mkdir -p "$work/root/srv/rurirovove"
    cp "$deb" "$here/booted.sh" "$here/common.sh" "$here/session.sh" "$here/../support/with-window-manager.sh" \
        "$work/root/srv/rurirovove/"
    printf 'rurirovove-test\n' > "$work/root/etc/hostname"
}

# nspawn ARGS...: systemd-nspawn on the tree, apt's cache kept. The container's systemd (257 on
# Debian 13) runs on the unified cgroup hierarchy only; it is registered with no machine manager,
# so that a host without systemd as PID 1 runs it too. Replaces the calling (sub)shell.
nspawn() {
    exec env SYSTEMD_NSPAWN_UNIFIED_HIERARCHY=1 systemd-nspawn -q -D "$work/root" --register=no --keep-unit \
        --bind="$base/archives:/var/cache/apt/archives" "$@"
}

# fetch APT-GET-ARGS...: what apt-get would install, fetched into the cache before a boot (the booted
# tree has no network); lists made stale by the mirror's updates are renewed once.
fetch() {
    (nspawn --setenv=DEBIAN_FRONTEND=noninteractive apt-get -y -q --download-only --no-install-recommends "$@") \
        > "$work/fetch.log" 2>&1 && return 0
    (nspawn apt-get update -q) > "$work/update.log" 2>&1 ||
        { cat "$work/update.log"; skip "apt-get update in the tree failed (mirror out of reach?)"; }
    (nspawn --setenv=DEBIAN_FRONTEND=noninteractive apt-get -y -q --download-only --no-install-recommends "$@") \
        > "$work/fetch.log" 2>&1 || { cat "$work/fetch.log"; fail "apt-get cannot fetch: $*"; }
}

# boot: the tree booted without network, systemd as PID 1; inside COMMAND... runs in it.
boot() {
    (nspawn -b --private-network --console=passive -M "rurirovove-test-$$") > "$work/boot.log" 2>&1 &
    container=$!
    wait_until 30 sh -c "pgrep -P $container -x systemd >/dev/null" || { cat "$work/boot.log"; fail "systemd did not start in the container"; }
    pid1=$(pgrep -P "$container" -x systemd)
    # systemctl talks to PID 1 through its private socket, made early in the boot.
    wait_until 30 nsenter -t "$pid1" -a test -S /run/systemd/private || { cat "$work/boot.log"; fail "systemd in the container made no socket"; }
    local state
    state=$(timeout 120 nsenter -t "$pid1" -a systemctl is-system-running --wait 2>&1)
    case "$state" in
        running) ;;
        degraded) echo "note: the booted tree is degraded:"; inside systemctl --failed --no-pager --plain ;;
        *) cat "$work/boot.log"; fail "the container did not finish booting ($state)" ;;
    esac
    echo "ok: $(inside sh -c '. /etc/os-release; echo Debian $VERSION_ID') booted with systemd" \
        "$(inside systemctl --version | sed -n '1s/systemd \([0-9]*\).*/\1/p') as PID 1, without network $(took)"
}
inside() { nsenter -t "$pid1" -a env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }
