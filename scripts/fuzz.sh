#!/bin/bash
# Builds the libFuzzer targets of fuzz/ with clang in build-fuzz/ and runs each a fixed number of
# times on its corpus (fuzz/corpus/<target>/). FUZZ_RUNS sets the number (default 20000).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
CC=clang CXX=clang++ cmake -S "$root" -B "$root/build-fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DRURIROVOVE_FUZZ=ON -DFUZZ_RUNS="${FUZZ_RUNS:-20000}" ${FUZZ_CMAKE_ARGS:-}
cmake --build "$root/build-fuzz" -j"$(nproc)" --target fuzz_targets
cd "$root/build-fuzz"
ctest -R '^fuzz_' --output-on-failure
