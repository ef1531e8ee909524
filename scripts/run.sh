#!/usr/bin/env bash
# Builds the programs in build/release and starts the window, opening a file if one is given.
# The headless tool is built beside it: build/release/vorkal-cli --help
# --web builds the page instead (build/web/page) and serves it on 127.0.0.1 until stopped.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" = --web ]; then
    scripts/test-web.sh --build
    Port=${VORKAL_WEB_PORT:-8036}
    echo "The page: http://127.0.0.1:$Port/ (Ctrl+C stops the server)"
    exec python3 -m http.server "$Port" --bind 127.0.0.1 --directory build/web/page
fi
scripts/deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "No display found: run it under xvfb-run, or use build/release/vorkal-cli." >&2
fi
exec build/release/vorkal "$@"
