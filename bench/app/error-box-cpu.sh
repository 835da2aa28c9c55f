#!/bin/sh
# error-box-cpu.sh STAGE_DIR [SECONDS]
# The CPU a client uses while it only shows its start-up failure box: the real client from a copy of
# the program directory, with nothing on 127.0.0.1:3127 (run it in a network namespace of its own,
# e.g. unshare -n, on a display, e.g. xvfb-run -a). Once the box is up, the CPU time of the client
# and every process it started is read twice, SECONDS (default 10) apart, and printed as a share of
# one core.
set -u
stage="$1"
seconds="${2:-10}"
dir=$(mktemp -d)
pid=""
trap 'kill $pid 2>/dev/null; rm -rf "$dir"' EXIT
cp "$stage/Rurirovove" "$stage/loading.html" "$dir/"
cd "$dir"
./Rurirovove > output.log 2>&1 &
pid=$!

box=""
for _ in $(seq 1 120); do
    box=$(xdotool search --onlyvisible --name '^Rurirovove$' 2>/dev/null | head -n 1)
    [ -n "$box" ] && break
    sleep 0.5
done
[ -n "$box" ] || { echo "no error box"; cat output.log; exit 1; }
sleep 2

# The client's session: it and the browser helpers it started (one process group).
ticks() {
    total=0
    for stat in /proc/[0-9]*/stat; do
        set -- $(sed 's/^.*) //' "$stat" 2>/dev/null)
        [ "${3:-}" = "$pid" ] || continue
        total=$((total + ${12} + ${13}))
    done
    echo "$total"
}
hz=$(getconf CLK_TCK)
before=$(ticks)
sleep "$seconds"
after=$(ticks)
echo "CPU while the start-up failure box shows: $(( (after - before) * 1000 / (hz * seconds) / 10 )).$(( (after - before) * 1000 / (hz * seconds) % 10 )) % of one core over ${seconds} s"
