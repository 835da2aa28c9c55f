#!/bin/bash
# Benchmark of the HarborService life under Wine's service manager, in a throw-away prefix.
# Usage: run-service-bench.sh BUILD_DIR [RUNS]   (BUILD_DIR: the host build, after a build of all)
# Installs the service by a first run of HarborService.exe, with the stand-in exam server and
# the recording firewall and kill tools of the service tests beside it, then prints the medians.
set -eu
build="$(cd "$1" && pwd)"
runs="${2:-9}"
root="$(cd "$(dirname "$0")/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

cat >"$work/bench.sh" <<SCRIPT
set -eu
timeout 180 "\$WINE" wineboot -i >/dev/null 2>&1
program="\$WINEPREFIX/drive_c/Exam Room/harbor"
mkdir -p "\$program"
cp "$build/stage/HarborService.exe" "$build/win32/service_test_tools/corvid.exe" \
   "$build/win32/service_test_tools/netsh.exe" "$build/win32/service_test_tools/taskkill.exe" "\$program/"
(cd "\$program" && timeout 180 "\$WINE" HarborService.exe >/dev/null 2>&1)
timeout 60 "\$WINE" "$build/win32/service_test_tools/svcprobe.exe" wait-state 4 60000 >/dev/null
timeout 60 "\$WINE" "$build/win32/service_test_tools/svcprobe.exe" stop 60000 >/dev/null
timeout 600 "\$WINE" "$build/win32/service_bench_win32/service_bench.exe" $runs
SCRIPT
sh "$root/tests/support/with-wine-prefix.sh" "$work/prefix" bash -x "$work/bench.sh"
