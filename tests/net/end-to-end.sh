#!/bin/sh
# end-to-end.sh STAGE_DIR OUTPUT_DIR
# The program directory as a user starts it: the exam server is started with restart.bat, then the
# client; the client waits for the server and opens the exam application. A screenshot of the
# screen is left in OUTPUT_DIR/end-to-end.png.
set -u
stage="$1"
output="$2"
base=$(mktemp -d)
dir="$base/考试 机房"
cp -r "$stage" "$dir"
rm -rf "$dir/runlog" "$dir/uCache" "$dir/logs" "$dir/exam.db" "$dir/corvid.pid"
cleanup() {
    kill "$client" 2>/dev/null
    sh "$dir/stop.bat"
    rm -rf "$base"
}
client=""
trap cleanup EXIT
cd "$dir"

sh ./restart.bat || { echo "FAIL: restart.bat did not start the exam server"; exit 1; }
./Rurirovove > client.log 2>&1 &
client=$!

opened=""
for _ in $(seq 1 120); do
    grep -q "app.js" logs/corvid.log 2>/dev/null && { opened=yes; break; }
    sleep 0.5
done
[ -n "$opened" ] || { echo "FAIL: the exam application was never fetched"; cat client.log; exit 1; }
sleep 3
mkdir -p "$output"
import -window root "$output/end-to-end.png"

kill -0 "$client" 2>/dev/null || { echo "FAIL: the client ended"; cat client.log; exit 1; }
grep -q "NormalGetRequest" runlog/runlog.txt && { echo "FAIL: readiness attempts failed"; cat runlog/runlog.txt; exit 1; }
colours=$(identify -format "%k" "$output/end-to-end.png")
[ "$colours" -gt 16 ] || { echo "FAIL: the screen is nearly blank ($colours colours)"; exit 1; }
echo "PASS: exam application shown; screenshot $output/end-to-end.png"
