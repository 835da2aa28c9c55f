#!/bin/bash
# Installs what is needed, builds, starts the stand-in exam server from the program directory and
# opens the client there. Without a display the client runs on a virtual one for a while and a
# screenshot of it is saved as build/screenshot.png.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
stage="$root/build/stage"
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh"

cd "$stage"
sh ./restart.bat

if [ -n "${DISPLAY:-}" ]; then
    exec ./Rurirovove
fi

# A window manager on the virtual display, so that the window comes up maximised as on a desktop.
seconds="${RUN_SECONDS:-12}"
xvfb-run -a -s "-screen 0 1920x1080x24" "$root/tests/support/with-window-manager.sh" bash -c "
    ./Rurirovove & client=\$!
    sleep $seconds
    import -window root '$root/build/screenshot.png'
    kill \$client
    wait \$client || true"
sh ./stop.bat
echo "screenshot: $root/build/screenshot.png"
