#!/bin/sh
# Starts the exam server of this program directory again (stopping a running one first),
# detached, with this directory as its data directory; waits up to ten seconds for its pid file.
dir=$(cd "$(dirname "$0")" && pwd)
/bin/sh "$dir/stop.bat"
cd "$dir" || exit 1
nohup "$dir/corvid" "$@" >/dev/null 2>&1 </dev/null &
server=$!
i=0
while [ ! -f "$dir/corvid.pid" ]; do
    kill -0 "$server" 2>/dev/null || { echo "restart.bat: 考试服务启动失败" >&2; exit 1; }
    i=$((i + 1))
    if [ "$i" -gt 100 ]; then echo "restart.bat: 考试服务未能启动" >&2; exit 1; fi
    sleep 0.1
done
exit 0
