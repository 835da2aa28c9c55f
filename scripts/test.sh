#!/bin/bash
# Installs what is needed, builds, and runs every test (GUI tests on a virtual display). The
# package tests install the built .deb for a while: they need root, and use sudo for it only
# when not started as root. package_debian13 boots a Debian 13 tree, which it makes with debootstrap
# on its first run (a few minutes) and keeps in /var/cache/rurirovove-tests.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh"
cd "$root/build"
xvfb-run -a -s "-screen 0 1920x1080x24" ctest --output-on-failure --timeout 900
# The fuzz targets, in a clang build of their own: a short fixed number of runs each.
bash "$root/scripts/fuzz.sh"
