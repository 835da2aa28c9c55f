#!/bin/sh
# with-window-manager.sh COMMAND [ARGS...]
# Runs COMMAND on the current display with a window manager (openbox), which window moves and
# maximising need; the window manager is started first, since Qt reads its abilities at start-up.
set -u
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
for _ in $(seq 1 100); do
    xprop -root _NET_SUPPORTED 2>/dev/null | grep -q _NET_WM_MOVERESIZE && break
    sleep 0.1
done
status=0
"$@" || status=$?
kill $wm 2>/dev/null
wait $wm 2>/dev/null
exit $status
