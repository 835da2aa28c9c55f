#!/bin/bash
# client-start.sh STAGE_DIR
# The client's start-up starts the service host of its own program directory, with that directory
# as working directory, and never a HarborService found in the current directory. Recording
# stand-ins of the host lie in both places; nothing serves port 3127, so the client is ended once
# the host has been started.
set -u
. "$(dirname "$0")/common.sh"
stage="$1"
[ -n "${DISPLAY:-}" ] || fail "no display: run it under xvfb-run"
base=$(mktemp -d)
dir="$base/考试 程序 目录"
elsewhere="$base/current"
mkdir "$dir" "$elsewhere"
cp "$stage/Rurirovove" "$stage/loading.html" "$dir/"
client=""
trap 'kill "$client" 2>/dev/null; wait "$client" 2>/dev/null; rm -rf "$base"' EXIT
for place in "$dir" "$elsewhere"; do
    printf '#!/bin/sh\necho "$0 in $(pwd)" >> "%s/started"\n' "$place" > "$place/HarborService"
    chmod +x "$place/HarborService"
done

cd "$elsewhere"
"$dir/Rurirovove" > "$base/client.log" 2>&1 &
client=$!
wait_until 60 test -s "$dir/started" || { cat "$base/client.log"; fail "the program directory's host was not started"; }
[ "$(cat "$dir/started")" = "$dir/HarborService in $dir" ] ||
    fail "the host was started as: $(cat "$dir/started")"
[ -e "$elsewhere/started" ] && fail "the current directory's HarborService was started"
echo "PASS: the client started $dir/HarborService in its program directory"
