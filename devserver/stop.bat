#!/bin/sh
# Stops the exam server of this program directory and waits until it has gone.
# Ends with 0 also when no server was running: the caller only needs it stopped.
dir=$(cd "$(dirname "$0")" && pwd)
pidfile="$dir/corvid.pid"
[ -f "$pidfile" ] || exit 0
pid=$(cat "$pidfile")
case "$pid" in ''|*[!0-9]*) rm -f "$pidfile"; exit 0 ;; esac
# A stale file may name a process that has since reused the number: only a corvid is stopped.
[ "$(cat "/proc/$pid/comm" 2>/dev/null)" = corvid ] || { rm -f "$pidfile"; exit 0; }
kill -TERM "$pid" 2>/dev/null || { rm -f "$pidfile"; exit 0; }
# A server that does not end within ten seconds is killed.
i=0
while kill -0 "$pid" 2>/dev/null; do
    i=$((i + 1))
    if [ "$i" -gt 100 ]; then kill -KILL "$pid" 2>/dev/null; break; fi
    sleep 0.1
done
rm -f "$pidfile"
exit 0
