#!/usr/bin/env bash
# Builds everything from scratch in build/test and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
rm -rf build/test
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build/test
ctest --test-dir build/test --output-on-failure -j "$(nproc)"
