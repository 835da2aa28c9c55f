#!/bin/sh
# durability-order.sh EXPORT_CHILD SEVEN_ZIP_LIBRARY
# One whole export under strace: the archive reaches the disk before its final name appears, the
# folder after it, and only then the snapshot and the export marker are removed. A power cut at any
# point leaves either the marker (and the next start finishes the export) or a complete archive.
# Files the snapshot replaces while the server is stopped are unlinked before the archive exists;
# the snapshot's removal is what follows the archive's creation.
set -u
child="$1"
library="$2"
base=$(mktemp -d)
trap 'rm -rf "$base"' EXIT
dir="$base/exam room"
mkdir -p "$dir/uploads/recordings" "$dir/logs" "$dir/runlog"
cp "$library" "$dir/7z.so"
echo "answer B" > "$dir/uploads/answer.txt"
head -c 3000000 /dev/urandom > "$dir/uploads/recordings/r1.mp4"
echo "GET /" > "$dir/logs/corvid.log"
echo "sqlite" > "$dir/exam.db"
echo "exit 0" > "$dir/stop.bat"
echo "exit 0" > "$dir/restart.bat"

trace="$base/trace.txt"
strace -f -y -o "$trace" -e trace=openat,fsync,fdatasync,link,linkat,rename,renameat,renameat2,unlink,unlinkat,rmdir \
    "$child" "$dir" || { echo "FAIL: the export did not succeed"; cat "$trace" "$dir/runlog/runlog.txt"; exit 1; }

archive=$(cd "$dir" && for f in backup.*; do case "$f" in *.tmp|*.staging) ;; *) echo "$f";; esac; done)
[ -n "$archive" ] || { echo "FAIL: no archive under a final name"; ls -la "$dir"; exit 1; }
7z t -plumo "$dir/$archive" > /dev/null || { echo "FAIL: the archive does not test"; exit 1; }

# The line number of the first trace line matching the pattern; 0 when there is none.
first() { grep -n -E "$1" "$trace" | head -n 1 | cut -d: -f1 | grep . || echo 0; }
last() { grep -n -E "$1" "$trace" | tail -n 1 | cut -d: -f1 | grep . || echo 0; }
# The same, from line $2 on.
first_after() { awk -v from="$2" 'NR > from' "$trace" | grep -n -E "$1" | head -n 1 | cut -d: -f1 |
    { read -r n && echo $((n + $2)) || echo 0; }; }

synced=$(last "fsync\([0-9]+<[^>]*/$archive\.[0-9]+-0\.tmp>\)")
named=$(first "link(at)?\(.*/$archive\.[0-9]+-0\.tmp\", .*/$archive\"")
folder=$(first "fsync\([0-9]+<$dir>\)")
created=$(first "openat\(.*/$archive\.[0-9]+-0\.tmp\", .*O_CREAT")
snapshot=$(first_after "unlink(at)?\(.*/$archive\.staging/" "$created")
marker=$(first "unlink(at)?\(.*/export\.unfinished\"")
echo "archive synced at line $synced, named $named, folder synced $folder, snapshot removed from $snapshot, marker removed $marker"

ok=yes
check() { [ "$2" -gt 0 ] && [ "$3" -gt 0 ] && [ "$2" -lt "$3" ] || { echo "FAIL: $1"; ok=""; }; }
check "the archive is created before the snapshot is removed" "$created" "$snapshot"
check "the archive is synced before it takes its final name" "$synced" "$named"
check "the folder is synced after the name appears" "$named" "$folder"
check "the snapshot is removed only after the folder is synced" "$folder" "$snapshot"
check "the marker is removed only after the folder is synced" "$folder" "$marker"
check "the marker is removed after the snapshot" "$snapshot" "$marker"
[ -n "$ok" ] || { grep -v -E 'unlink(at)?\(.*\.staging/|openat' "$trace"; exit 1; }
echo "PASS"
