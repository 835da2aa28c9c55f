#!/bin/sh
# recovery-start.sh STAGE_DIR
# The real client started after an export was cut short while the exam server was stopped: the start
# removes the half-written archive and the snapshot folder, runs restart.bat once, before it looks for
# the server, notes that in the run log, and opens the exam application.
set -u
stage="$1"
base=$(mktemp -d)
dir="$base/考试 机房"
cp -r "$stage" "$dir"
rm -rf "$dir/runlog" "$dir/uCache" "$dir/logs" "$dir/exam.db" "$dir/corvid.pid"
client=""
cleanup() {
    [ -n "$client" ] && kill "$client" 2>/dev/null
    sh "$dir/stop.bat"
    rm -rf "$base"
}
trap cleanup EXIT
cd "$dir"
fail() { echo "FAIL: $*"; cat client.log runlog/runlog.txt 2>/dev/null; exit 1; }

# restart.bat notes every run, then does its work.
mv restart.bat restart-real.bat
printf '#!/bin/sh\necho restart >> "$(dirname "$0")/restarts.txt"\nexec /bin/sh "$(dirname "$0")/restart-real.bat"\n' > restart.bat

# What a client killed while packing in place leaves behind.
stamp=backup.2026-12-12-10-00-00-000
mkdir -p uploads "$stamp.staging/uploads"
echo copy > "$stamp.staging/uploads/answer.txt"
echo half > "$stamp.4242-0.tmp"
printf stopping > export.unfinished

./Rurirovove > client.log 2>&1 &
client=$!
opened=""
for _ in $(seq 1 120); do
    grep -q "app.js" logs/corvid.log 2>/dev/null && { opened=yes; break; }
    sleep 0.5
done
[ -n "$opened" ] || fail "the exam application was never fetched"
kill -0 "$client" 2>/dev/null || fail "the client ended"

[ "$(cat restarts.txt)" = restart ] || fail "restart.bat ran $(wc -l < restarts.txt) times, not once"
[ "$(grep -c '上次导出被中断：已清理临时文件并重启考试服务' runlog/runlog.txt)" -eq 1 ] || fail "no recovery line"
grep -q "NormalGetRequest" runlog/runlog.txt && fail "the server was looked for before it was back"
left=$(ls -a | grep -E '^export\.|\.tmp$|\.staging$')
[ -z "$left" ] || fail "left behind: $left"
echo "PASS: the cut-short export was finished off before the exam application opened"
