#!/bin/bash
# Configures and builds everything into build/; the program directory is build/stage.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DBUILD_TESTING=ON -DBUILD_BENCHMARKS=ON
cmake --build "$root/build" -j"$(nproc)"
