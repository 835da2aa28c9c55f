#!/bin/bash
# Installs what is needed, builds, and opens the client as the exam room runs it: its start-up
# starts the service host, which brings up the stand-in exam server. Chromium's sandbox cannot run
# as root, so started as root this runs the client as an ordinary user (created for the demo) from
# a copy of the program directory that user owns. Without a display the client runs on a virtual
# one for a while (RUN_SECONDS, default 12) and a screenshot is saved as build/screenshot.png.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
stage="$root/build/stage"
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh"

as_user=()
if [ "$(id -u)" -eq 0 ]; then
    user=rurirovove-demo
    id "$user" >/dev/null 2>&1 || useradd --create-home --shell /bin/bash "$user"
    home=$(getent passwd "$user" | cut -d: -f6)
    dir="$home/rurirovove"
    mkdir -p "$dir"
    # The exam server of an earlier run still runs its program there: it is stopped before the copy.
    [ -f "$dir/stop.bat" ] && runuser -u "$user" -- sh "$dir/stop.bat"
    cp -r "$stage/." "$dir/"
    cp "$root/tests/support/with-window-manager.sh" "$dir/"
    chown -R "$user:" "$dir"
    as_user=(runuser -u "$user" --)
    echo "run.sh: started as root, so the client runs as the ordinary user '$user' from $dir," \
         "with Chromium's sandbox on"
else
    dir="$stage"
    cp "$root/tests/support/with-window-manager.sh" "$dir/"
    echo "run.sh: the client runs as $(id -un) from $dir, with Chromium's sandbox on"
fi
cd "$dir"

if [ -n "${DISPLAY:-}" ]; then
    if [ ${#as_user[@]} -gt 0 ]; then
        # The demo user may use root's display: its cookie goes into the user's own file.
        xauth extract - "$DISPLAY" 2>/dev/null | "${as_user[@]}" env -u XAUTHORITY xauth merge - || true
        exec "${as_user[@]}" env -u XAUTHORITY ./Rurirovove
    fi
    exec ./Rurirovove
fi

# A window manager on the virtual display, so that the window comes up maximised as on a desktop.
seconds="${RUN_SECONDS:-12}"
"${as_user[@]}" xvfb-run -a -s "-screen 0 1920x1080x24" ./with-window-manager.sh bash -c "
    ./Rurirovove & client=\$!
    sleep $seconds
    import -window root screenshot.png
    kill \$client
    wait \$client || true"
"${as_user[@]}" sh ./stop.bat
cp screenshot.png "$root/build/screenshot.png"
echo "screenshot: $root/build/screenshot.png"
