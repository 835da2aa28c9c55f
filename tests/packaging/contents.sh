#!/bin/bash
# contents.sh PACKAGE_DIR VERSION
# The built .deb as dpkg sees it: its name, what it installs where and with which owner and mode,
# the link to the conffile, no 7-Zip library of its own, its dependencies (none on a versioned
# cpp-httplib library; 7-Zip's library from the package that has it on each release), its maintainer scripts,
# a desktop entry that validates, icons at their sizes, man pages, the unit (`systemd-analyze
# verify`, and `systemd-analyze security` at most 2.5), and lintian without errors or warnings
# but the program directory in /opt.
set -u
. "$(dirname "$0")/common.sh"
deb="$1/rurirovove_$2_amd64.deb"
[ -f "$deb" ] || fail "no $deb"

listing=$(dpkg-deb -c "$deb") || fail "dpkg-deb cannot read the package"
paths=$(echo "$listing" | awk '{print $6}')
for path in \
    ./opt/rurirovove/Rurirovove ./opt/rurirovove/HarborService ./opt/rurirovove/corvid \
    ./opt/rurirovove/loading.html ./opt/rurirovove/stop.bat ./opt/rurirovove/restart.bat \
    ./opt/rurirovove/webapp/index.html ./opt/rurirovove/webapp/app.js ./etc/rurirovove/rurirovove.conf \
    ./usr/share/applications/rurirovove.desktop ./usr/share/icons/hicolor/scalable/apps/rurirovove.svg \
    ./lib/systemd/system/zadiruze.service ./lib/systemd/system/zadiruze.socket ./etc/logrotate.d/rurirovove \
    ./usr/share/man/man1/Rurirovove.1.gz ./usr/share/man/man8/HarborService.8.gz \
    ./usr/share/doc/rurirovove/copyright ./usr/share/doc/rurirovove/changelog.Debian.gz; do
    echo "$paths" | grep -qxF "$path" || fail "$path is not in the package"
done
for size in 16 32 48 64 128 256; do
    echo "$paths" | grep -qxF "./usr/share/icons/hicolor/${size}x${size}/apps/rurirovove.png" || fail "no ${size}x${size} icon"
done
echo "$paths" | grep -q '7z\.so' && fail "the package brings a 7-Zip library of its own: the system's is found where it is"
for link in "./opt/rurirovove/rurirovove.conf -> /etc/rurirovove/rurirovove.conf" \
    "./usr/bin/rurirovove -> /opt/rurirovove/Rurirovove"; do
    echo "$listing" | grep -qF " $link" || fail "no link $link"
done
for program in Rurirovove HarborService corvid stop.bat restart.bat; do
    echo "$listing" | grep -E "^-rwxr-xr-x root/root .* \./opt/rurirovove/$program\$" >/dev/null ||
        fail "$program is not an executable owned by root"
done
open=$(echo "$listing" | grep -v '^l' | awk '$1 ~ /^.....w|^........w/ || $2 != "root/root"')
[ -z "$open" ] && echo "ok: every file and folder is root's, writable by root alone" || fail "writable by others:"$'\n'"$open"
echo "$paths" | grep -q 'HarborService.exe' && fail "the Windows service host is in the package"
echo "$paths" | grep -q 'zadiruze@' && fail "the old per-user unit is in the package"

depends=$(dpkg-deb -f "$deb" Depends)
echo "$depends" | grep -qF '7zip (>= 23) | p7zip-full' || fail "Depends does not ask for 7zip (>= 23) | p7zip-full: $depends"
echo "$depends" | grep -q 'httplib' && fail "Depends names a cpp-httplib library, which one of the releases lacks: $depends"
for library in adduser libc6 libstdc++6 libqt5core5a libqt5widgets5 libqt5network5 \
    libqt5webenginewidgets5 libqt5webchannel5 libsqlite3-0; do
    echo "$depends" | grep -q "$library" || fail "Depends lacks $library: $depends"
done
dpkg-deb -f "$deb" Recommends | grep -q xdg-utils || fail "Recommends lacks xdg-utils"
dpkg-deb -f "$deb" Maintainer | grep -q localhost && fail "the Maintainer is on localhost"
echo "ok: Depends: $depends"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg-deb -e "$deb" "$work/control"
for script in preinst postinst prerm postrm; do
    [ -x "$work/control/$script" ] || fail "no executable $script"
    sh -n "$work/control/$script" || fail "$script is not a valid shell script"
done
grep -qx /etc/rurirovove/rurirovove.conf "$work/control/conffiles" || fail "the conffile is not a conffile"
dpkg-deb -x "$deb" "$work/root"
desktop-file-validate "$work/root/usr/share/applications/rurirovove.desktop" || fail "the desktop entry does not validate"
grep -q '^Keywords=' "$work/root/usr/share/applications/rurirovove.desktop" || fail "the desktop entry has no Keywords"
for size in 16 32 48 64 128 256; do
    [ "$(identify -format '%wx%h' "$work/root/usr/share/icons/hicolor/${size}x${size}/apps/rurirovove.png")" = "${size}x${size}" ] ||
        fail "the ${size}x${size} icon has another size"
done
grep -q '^DATA_DIR=/var/lib/rurirovove$' "$work/root/etc/rurirovove/rurirovove.conf" || fail "the conffile does not name /var/lib/rurirovove"
man -l "$work/root/usr/share/man/man8/HarborService.8.gz" > /dev/null 2>&1 || zcat "$work/root/usr/share/man/man8/HarborService.8.gz" | grep -q '^\.TH' ||
    fail "HarborService.8 is not a man page"

# The unit is checked against a root holding the system's units and the package's files, so
# that its program is looked for where the package puts it.
unit="$work/root/lib/systemd/system/zadiruze.service"
mkdir -p "$work/root/lib/systemd"
cp -a /lib/systemd/system/. "$work/root/lib/systemd/system/"
MANPATH="$work/root/usr/share/man" systemd-analyze --root="$work/root" verify "$unit" "${unit%.service}.socket" ||
    fail "systemd-analyze verify rejects the units"
grep -qx 'ListenStream=127.0.0.1:3127' "${unit%.service}.socket" || fail "zadiruze.socket does not hold 127.0.0.1:3127"
exposure=$(systemd-analyze security --offline=true "$unit" 2>/dev/null | sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
[ -n "$exposure" ] || fail "systemd-analyze security gave no rating"
awk -v e="$exposure" 'BEGIN { exit !(e <= 2.5) }' || fail "systemd-analyze security rates the unit $exposure, above 2.5"
echo "ok: systemd-analyze verify accepts zadiruze.service and zadiruze.socket; security rates the service $exposure"

if ! command -v lintian >/dev/null; then
    echo "NOT RUN: lintian is not installed"
else
    lintian --no-tag-display-limit "$deb" > "$work/lintian.txt" 2>&1
    complaints=$(grep -E '^[EW]: ' "$work/lintian.txt" | grep -v 'dir-or-file-in-opt')
    [ -z "$complaints" ] || fail "lintian:"$'\n'"$complaints"
    echo "ok: lintian reports no error or warning but dir-or-file-in-opt"
fi
echo "PASS"
