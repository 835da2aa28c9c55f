#!/bin/bash
# Installs every Debian package that building, running and testing the client needs.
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
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    echo "install-deps: all packages present"
    exit 0
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
