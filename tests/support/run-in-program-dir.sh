#!/bin/sh
# run-in-program-dir.sh PROGRAM [FILE...] [-- ARG...]
# Lays out a fresh program directory whose path holds blanks and Chinese characters, copies
# PROGRAM and the FILEs (files or folders) into it, runs the copy there with the ARGs, and
# removes the directory afterwards. The exit status is the program's. The program runs in a
# session of its own, and whatever it leaves running (browser helpers, servers) is ended with it,
# so that nothing holds the test's output open.
set -eu
program="$1"; shift
base=$(mktemp -d)
dir="$base/考试 程序 目录"
mkdir -p "$dir"
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    cp -r "$1" "$dir/"
    shift
done
[ $# -gt 0 ] && shift
cp "$program" "$dir/"
cd "$dir"
setsid "./$(basename "$program")" "$@" &
pid=$!
status=0
wait $pid || status=$?
kill -KILL -- "-$pid" 2>/dev/null || true
cd /
rm -rf "$base"
exit $status
