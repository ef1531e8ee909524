#!/usr/bin/env bash
# Builds the programs in build/release and starts the window, opening a file if one is given.
# The headless tool is built beside it: build/release/vorkal-cli --help
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "No display found: run it under xvfb-run, or use build/release/vorkal-cli." >&2
fi
exec build/release/vorkal "$@"
