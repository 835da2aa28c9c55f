#!/bin/bash
# Installs every Debian package that building, running and testing the client needs, and cpp-httplib's
# single header from the release's own source package (see install_httplib_header below).
# Idempotent; works as root or through sudo.
set -euo pipefail

packages=(
    build-essential cmake pkg-config ninja-build clang libclang-rt-14-dev
    qtbase5-dev qtwebengine5-dev libqt5webchannel5-dev qtbase5-dev-tools
    libqt5svg5 qt5-qmake
    libcpp-httplib-dev libsqlite3-dev libssl-dev
    p7zip-full
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    wine64 wine
    xvfb xauth x11-utils xdotool imagemagick openbox
    fonts-wqy-zenhei
    lldb strace
    procps psmisc curl
    dpkg-dev file systemd nftables acl desktop-file-utils iproute2 lintian python3
    debootstrap systemd-container
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

# The stand-in exam server compiles cpp-httplib in, so that the package needs none of the release's
# versioned libcpp-httplib0.* at run time. Debian's libcpp-httplib-dev ships a header split from its
# implementation, so the single header comes from the release's source package (with Debian's
# patches applied), fetched with apt-get source from the machine's own mirrors into HTTPLIB_DIR.
HTTPLIB_DIR=/usr/local/src/cpp-httplib
install_httplib_header() {
    local work
    [ -f "$HTTPLIB_DIR/httplib.h" ] && return 0
    echo "install-deps: cpp-httplib's single header from its Debian source package"
    work=$(mktemp -d)
    mkdir -p "$work/parts" "$work/lists/partial" "$work/cache/archives/partial"
    # The machine's deb sources as deb-src, for this one look-up only; the system's lists stay as they are.
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
        sed 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources > "$work/parts/debian.sources"
    fi
    if [ -f /etc/apt/sources.list ]; then
        sed -n 's/^deb /deb-src /p' /etc/apt/sources.list > "$work/parts/debian.list"
    fi
    local options=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$work/parts"
                   -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache" -o APT::Sandbox::User="$(id -un)")
    (cd "$work" &&
        apt-get "${options[@]}" update -q >/dev/null &&
        apt-get "${options[@]}" source -q cpp-httplib >/dev/null) || { rm -rf "$work"; return 1; }
    $SUDO install -D -m 644 "$work"/cpp-httplib-*/httplib.h "$HTTPLIB_DIR/httplib.h"
    $SUDO install -m 644 "$work"/cpp-httplib-*/LICENSE "$HTTPLIB_DIR/LICENSE"
    rm -rf "$work"
}

if [ ${#missing[@]} -eq 0 ]; then
    echo "install-deps: all packages present"
else
    echo "install-deps: installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get update -q
    $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
install_httplib_header
