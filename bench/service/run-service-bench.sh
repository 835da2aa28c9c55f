#!/bin/bash
# Benchmark of the HarborService life under Wine's service manager, in a throw-away prefix.
# Usage: run-service-bench.sh BUILD_DIR [RUNS]   (BUILD_DIR: the host build, after a build of all)
# Boots and installs as the service tests do (tests/service/harness.sh): a first run of
# HarborService.exe with the test doubles beside it; then service_bench.exe prints the medians.
set -eu
build="$(cd "$1" && pwd)"
runs="${2:-9}"
root="$(cd "$(dirname "$0")/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

cat >"$work/bench.sh" <<'SCRIPT'
HARBOR_EXE="$1" TOOLS_DIR="$2" WORK_DIR="$3" BENCH_EXE="$4" BENCH_RUNS="$5"
. "$6/tests/service/harness.sh"
boot_prefix
program=$(unix_path 'C:\Exam Room\harbor')
install_program "$program"
run_harbor "$program" || fail "installing run"
probe wait-state 4 60000 >/dev/null || fail "the service did not start"
probe stop 60000 >/dev/null || fail "the service did not stop"
timeout 600 "$WINE" "$BENCH_EXE" "$BENCH_RUNS"
SCRIPT
sh "$root/tests/support/with-wine-prefix.sh" "$work/prefix" bash "$work/bench.sh" \
    "$build/stage/HarborService.exe" "$build/win32/service_test_tools" "$work" \
    "$build/win32/service_bench_win32/service_bench.exe" "$runs" "$root"
