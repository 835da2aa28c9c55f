#!/bin/sh
# with-wine-prefix.sh DIR COMMAND [ARGS...]
# Runs COMMAND with a throw-away Wine prefix in DIR (made fresh), without a display,
# and removes the prefix afterwards. Inside COMMAND, $WINE is the 64-bit loader.
set -eu
prefix="$1"; shift
rm -rf "$prefix"
mkdir -p "$prefix"
export WINEPREFIX="$prefix"
export WINEARCH=win64
export WINEDEBUG="${WINEDEBUG:--all}"
# No Mono or Gecko installers on a machine without internet.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export WINE=/usr/lib/wine/wine64
unset DISPLAY WAYLAND_DISPLAY
status=0
"$@" || status=$?
wineserver -k >/dev/null 2>&1 || true
wineserver -w >/dev/null 2>&1 || true
rm -rf "$prefix"
exit $status
