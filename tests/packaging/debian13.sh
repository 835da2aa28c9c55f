#!/bin/bash
# debian13.sh PACKAGE_DIR VERSION
# The package on a fresh Debian 13 under a real systemd: a tree made with debootstrap from the mirror
# this machine's apt uses, kept with the packages apt fetched for it (nspawntree.sh: a second run
# fetches nothing), booted with systemd-nspawn -b --private-network, and inside it (booted.sh):
# apt-get install of the .deb with no forced option, zadiruze active with corvid as the system user,
# a staff account's client on a virtual display exporting through the real page with 7zip's
# /usr/lib/7zip/7z.so, the system's 7z testing the archive, an account outside the group unable to
# stop the server. Skipped (77) without root, debootstrap or systemd-nspawn, or when the mirror
# cannot be reached for a tree that is not cached yet.
set -u
. "$(dirname "$0")/common.sh"
become_root "$0" "$@"
deb="$1/rurirovove_$2_amd64.deb"
[ -f "$deb" ] || fail "no $deb"
. "$(dirname "$0")/nspawntree.sh"

open_tree trixie
fetch install "/srv/rurirovove/${deb##*/}"
echo "ok: what the package needs from Debian 13 is in apt's cache $(took)"
boot
inside bash /srv/rurirovove/booted.sh install "/srv/rurirovove/${deb##*/}" /usr/lib/7zip/7z.so || exit $?
echo "the whole test $(took)"
echo "PASS"
