#!/usr/bin/env bash
# Builds the page from scratch in build/web (the WebAssembly worker with Debian's emscripten,
# the static files in build/web/page) and tests it in headless Chromium (tests/web): its
# containers against vorkal-cli's, the reference containers, refusals, Cancel, no request.
# The screenshot of a listed container is left at build/web/test/page.png.
# --build only builds the page, keeping what was built before (scripts/run.sh --web).
# Installs what is missing: emscripten, chromium, cmake, ninja-build, and what a Linux
# vorkal-cli needs. VORKAL_LINUX_CLI=PATH names a vorkal-cli to compare with; without it one
# is built in build/web/linux. Emscripten builds its C and C++ libraries on first use, into
# build/web/emcache (EM_CACHE=DIR keeps them elsewhere, to be reused).
# VORKAL_CORPUS_DIR=DIR names the corpus (default ../shared/corpus; skipped when absent).
set -euo pipefail
cd "$(dirname "$0")/.."
Root=$PWD
Out=build/web
jobs="$(nproc)"
[ "$jobs" -le 2 ] || jobs=2
BuildOnly=false
[ "${1:-}" != --build ] || BuildOnly=true
if $BuildOnly; then
    scripts/deps.sh emscripten
else
    scripts/deps.sh emscripten chromium
    rm -rf "$Out/wasm" "$Out/page" "$Out/test"
fi
export EM_CACHE="${EM_CACHE:-$Root/$Out/emcache}"
# Debian's configuration freezes the cache it ships, which holds no libraries: an empty value
# lets emscripten build them into EM_CACHE.
export EM_FROZEN_CACHE=
# Debian's emscripten takes acorn from Debian's Node.js modules, which another node does not
# look in by itself.
export NODE_PATH="/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}"

echo "== The page: WebAssembly with emscripten"
# CMake's checks only compile: a test program linked without optimisation would have emscripten
# build a second, debugging C library first.
emcmake cmake -S . -B "$Out/wasm" -G Ninja -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" \
    -DCMAKE_COMPILE_WARNING_AS_ERROR=ON -DCMAKE_TRY_COMPILE_TARGET_TYPE=STATIC_LIBRARY > /dev/null
cmake --build "$Out/wasm" -j "$jobs"
rm -rf "$Out/page"
cp -r "$Out/wasm/page" "$Out/page"
Size=0
for File in "$Out"/page/*.js; do
    Size=$((Size + $(gzip -9c "$File" | wc -c)))
done
echo "The page's scripts with the WebAssembly module: $Size bytes gzip'd"
$BuildOnly && exit 0

Cli=${VORKAL_LINUX_CLI:-}
if [ -z "$Cli" ]; then
    echo "== vorkal-cli to compare with"
    cmake -S . -B "$Out/linux" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORKAL_BUILD_GUI=OFF -DVORKAL_BUILD_TESTS=OFF \
          -DVORKAL_BUILD_BENCH=OFF > /dev/null
    cmake --build "$Out/linux" -j "$jobs" --target vorkal-cli
    Cli="$Out/linux/vorkal-cli"
fi

echo "== The page in headless Chromium"
mkdir -p "$Out/test"
python3 tests/web/page_test.py "$Out/page" "$Cli" "${VORKAL_CORPUS_DIR:-$Root/../shared/corpus}" "$Out/test"
echo "Screenshot: $Out/test/page.png"
