#!/usr/bin/env bash
# Builds the program in build/release and starts it with the given arguments
# (the headless tool; with no arguments it shows its help).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release
[ $# -gt 0 ] || set -- --help
exec build/release/vorkal-cli "$@"
