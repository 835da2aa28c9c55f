#!/bin/sh
# helpers-end-with-client.sh STAGE_DIR
# The real client, as an ordinary user (Chromium's sandbox on), killed with kill -9 on the idle exam
# page: 20 s later none of its browser helpers is left, with no new start in between.
set -u
stage="$1"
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

# The client starts the service host, and that the exam server, as on an exam PC.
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
# Killed within about ten seconds of its start, while the service host it started runs beside it:
# then the helpers of a client without its guard stay (here they also ended on their own when the
# host had given up first).
for _ in $(seq 1 20); do
    grep -q "app.js" logs/corvid.log 2>/dev/null && { opened=yes; break; }
    sleep 0.5
done
# Another exam server on this machine (a shared build machine) keeps the host from starting ours:
# the client then idles on its loading page, which tries the same.
[ -n "$opened" ] || echo "NOTE: the exam application was not fetched ($(tail -1 HarborLog.txt 2>/dev/null)); the client idles on its loading page"
sleep 3
before=$(helpers "$client")
[ -n "$before" ] || fail "no browser helper of client $client found"
# The two zygotes and at least the renderer forked from one (it keeps the zygote's command line).
[ "$(echo $before | wc -w)" -ge 3 ] || fail "fewer helpers than two zygotes and a renderer: $before"
echo "helpers of client $client: $(echo $before)"

kill -KILL "$client"
sleep 20
left=""
for pid in $before; do running "$pid" && left="$left $pid"; done
[ -z "$left" ] || fail "helpers left 20 s after kill -9 of the client:$left"
wait "$runner" 2>/dev/null
echo "PASS: no browser helper outlived the killed client"
