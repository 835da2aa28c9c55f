#!/bin/bash
# Installs what is needed, builds, and packs the Debian package of the program directory.
# The last line printed is the .deb's path.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh"
rm -f "$root"/build/package/rurirovove_*.deb
(cd "$root/build" && cpack -G DEB) >&2
ls "$root"/build/package/rurirovove_*.deb
