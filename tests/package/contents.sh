#!/bin/bash
# contents.sh PACKAGE_DIR VERSION
# The built .deb as dpkg sees it: its name, what it installs where, its dependencies as
# dpkg-shlibdeps found them, its maintainer scripts, a desktop entry that validates, and a
# systemd unit that `systemd-analyze verify` accepts against the package's own files.
set -u
. "$(dirname "$0")/common.sh"
deb="$1/rurirovove_$2_amd64.deb"
[ -f "$deb" ] || fail "no $deb"

listing=$(dpkg-deb -c "$deb") || fail "dpkg-deb cannot read the package"
for path in \
    ./opt/rurirovove/Rurirovove ./opt/rurirovove/HarborService ./opt/rurirovove/corvid \
    ./opt/rurirovove/loading.html ./opt/rurirovove/7z.so ./opt/rurirovove/stop.bat \
    ./opt/rurirovove/restart.bat ./opt/rurirovove/webapp/index.html ./opt/rurirovove/webapp/app.js \
    ./usr/share/applications/rurirovove.desktop ./usr/share/icons/hicolor/32x32/apps/rurirovove.png \
    ./lib/systemd/system/zadiruze@.service; do
    echo "$listing" | awk '{print $6}' | grep -qxF "$path" || fail "$path is not in the package"
done
for program in Rurirovove HarborService corvid stop.bat restart.bat; do
    echo "$listing" | grep -E "^-rwxr-xr-x root/root .* \./opt/rurirovove/$program\$" >/dev/null ||
        fail "$program is not an executable owned by root"
done
echo "$listing" | grep -q 'HarborService.exe' && fail "the Windows service host is in the package"
echo "$listing" | awk '{print $6}' | grep -Ev '^\./(opt/rurirovove|usr/share/(applications|icons)|lib/systemd)(/|$)|^\./((opt|usr|usr/share|lib)/)?$' |
    grep . && fail "files outside the program directory, desktop entry, icon and unit"

depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libstdc++6 libqt5core5a libqt5widgets5 libqt5network5 libqt5webenginewidgets5 \
    libqt5webchannel5 libsqlite3-0 libcpp-httplib; do
    echo "$depends" | grep -q "$library" || fail "Depends lacks $library: $depends"
done
echo "ok: Depends: $depends"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg-deb -e "$deb" "$work/control"
for script in postinst prerm postrm; do
    [ -x "$work/control/$script" ] || fail "no executable $script"
    sh -n "$work/control/$script" || fail "$script is not a valid shell script"
done
dpkg-deb -x "$deb" "$work/root"
desktop-file-validate "$work/root/usr/share/applications/rurirovove.desktop" || fail "the desktop entry does not validate"
[ "$(identify -format '%wx%h' "$work/root/usr/share/icons/hicolor/32x32/apps/rurirovove.png")" = 32x32 ] ||
    fail "the icon is not 32x32"

# The unit is checked against a root holding the system's units and the package's files, so
# that its program is looked for where the package puts it.
mkdir -p "$work/root/lib/systemd"
cp -a /lib/systemd/system/. "$work/root/lib/systemd/system/"
systemd-analyze --root="$work/root" verify "$work/root/lib/systemd/system/zadiruze@.service" ||
    fail "systemd-analyze verify rejects the unit"
echo "ok: systemd-analyze verify accepts zadiruze@.service"
echo "PASS"
