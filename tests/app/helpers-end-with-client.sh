#!/bin/sh
# helpers-end-with-client.sh STAGE_DIR kill|display
# The real client, as an ordinary user (Chromium's sandbox on), on the idle exam page, ended by
# kill -9 ("kill") or by the loss of its display ("display"): 20 s later none of its browser helpers
# is left, with no new start in between.
set -u
stage="$1"
how="$2"
base=$(mktemp -d)
chmod 755 "$base"
dir="$base/考试 机房"
cp -r "$stage" "$dir"
rm -rf "$dir/runlog" "$dir/uCache" "$dir/logs" "$dir/exam.db" "$dir/corvid.pid"
as_user=""
if [ "$(id -u)" -eq 0 ]; then
    # As root Chromium runs without its sandbox: the helpers would not be the ones an exam room has.
    chown -R 65534:65534 "$dir"
    as_user="setpriv --reuid=65534 --regid=65534 --clear-groups"
fi
cd "$dir"
client=""
cleanup() {
    cd /
    [ -n "$client" ] && kill -KILL "$client" 2>/dev/null
    $as_user sh "$dir/stop.bat"
    # The service host, the virtual display and whatever else this test's program directory started.
    for proc in /proc/[0-9]*; do
        case "$(readlink "$proc/cwd" 2>/dev/null)" in "$dir"*) kill -KILL "${proc#/proc/}" 2>/dev/null ;; esac
    done
    rm -rf "$base"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; cat client.log 2>/dev/null; exit 1; }

running() { [ -e "/proc/$1" ] && [ "$(sed 's/.*) //' "/proc/$1/stat" | cut -c1)" != Z ]; }
# The browser helpers below the client, by pid.
helpers() {
    ps -eo pid=,ppid= | awk -v root="$1" '
        { parent[$1] = $2 }
        END { for (p in parent) { q = p; while (q in parent && q != root && q > 1) q = parent[q]; if (q == root && p != root) print p } }' |
    while read -r pid; do
        tr '\0' ' ' < "/proc/$pid/cmdline" 2>/dev/null | grep -q QtWebEngineProcess && echo "$pid"
    done
}

# The exam server is up before the client starts, as on an exam PC.
$as_user sh ./restart.bat || fail "restart.bat could not start the exam server"
$as_user env HOME="$dir" xvfb-run -a -s "-screen 0 1280x800x24" sh -c '
    ./Rurirovove > client.log 2>&1 &
    echo $! > client.pid
    wait
    # The display outlives the client, as the desktop of an exam PC does.
    sleep 30' &
runner=$!
for _ in $(seq 1 100); do [ -s client.pid ] && break; sleep 0.1; done
client=$(cat client.pid)
opened=""
for _ in $(seq 1 180); do
    grep -q "app.js" logs/corvid.log 2>/dev/null && { opened=yes; break; }
    sleep 0.5
done
[ -n "$opened" ] || fail "the exam application was never fetched"
sleep 3
before=$(helpers "$client")
[ -n "$before" ] || fail "no browser helper of client $client found"
grep -q -- "--type=renderer" /proc/*/cmdline 2>/dev/null || fail "no renderer"
echo "helpers of client $client: $(echo $before)"

if [ "$how" = kill ]; then
    kill -KILL "$client"
else
    xvfb=$(ps -eo pid=,ppid=,comm= | awk -v runner="$runner" '$3 == "Xvfb" { print $1 }' | while read -r pid; do
        q=$pid; while [ "$q" -gt 1 ] && [ "$q" != "$runner" ]; do q=$(ps -o ppid= -p "$q" | tr -d ' '); done
        [ "$q" = "$runner" ] && echo "$pid"; done)
    [ -n "$xvfb" ] || fail "no virtual display of this test found"
    kill -KILL $xvfb
fi
sleep 20
left=""
for pid in $before; do running "$pid" && left="$left $pid"; done
[ -z "$left" ] || fail "helpers left 20 s after the client's end ($how):$left"
wait "$runner" 2>/dev/null
echo "PASS: no browser helper outlived the client ($how)"
