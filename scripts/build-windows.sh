#!/usr/bin/env bash
# Builds VORKAL for Windows on this Linux machine with MinGW-w64: x86-64 in
# build/windows/x86_64, with its tests run under Wine (wine64), and i686 in
# build/windows/i686, built only (32-bit Wine does not run on this kind of machine). Then
# writes the portable zips build/windows/vorkal-VERSION-win64.zip and -win32.zip and the
# installer build/windows/vorkal-VERSION-setup-win64.exe, which it tests under Wine with the
# window (pictures in build/windows/screenshots).
# Installs what is missing: g++-mingw-w64-x86-64-posix, g++-mingw-w64-i686-posix, wine64 and
# wine (wineboot, wineserver), nsis, googletest (its sources build the tests), libcli11-dev, cmake, xvfb (the window test).
# VORKAL_LINUX_CLI=PATH names a Linux vorkal-cli for the Windows one to be compared with
# (reference containers byte for byte, damaged ones refused alike); without it one is built
# in build/windows/linux.
set -euo pipefail
cd "$(dirname "$0")/.."
Root=$PWD
Out=build/windows
jobs="$(nproc)"
[ "$jobs" -le 2 ] || jobs=2

echo "== Windows: the tools"
Missing=()
for Need in x86_64-w64-mingw32-g++-posix:g++-mingw-w64-x86-64-posix i686-w64-mingw32-g++-posix:g++-mingw-w64-i686-posix \
            /usr/lib/wine/wine64:wine64 wineboot:wine wineserver:wine makensis:nsis /usr/src/googletest/CMakeLists.txt:googletest \
            /usr/include/CLI/CLI.hpp:libcli11-dev cmake:cmake xvfb-run:xvfb; do
    Tool=${Need%%:*}
    if [ "${Tool#/}" = "$Tool" ]; then command -v "$Tool" > /dev/null || Missing+=("${Need#*:}")
    else [ -e "$Tool" ] || Missing+=("${Need#*:}"); fi
done
if [ "${#Missing[@]}" -gt 0 ]; then
    echo "Installing what is missing: ${Missing[*]}"
    Sudo=; [ "$(id -u)" -eq 0 ] || Sudo=sudo
    $Sudo apt-get update -q
    DEBIAN_FRONTEND=noninteractive $Sudo apt-get install -y -q "${Missing[@]}"
fi

# Wine quiet, in a prefix of its own, and never asking to install anything.
export WINEPREFIX="$Root/$Out/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export PATH="$PATH:/usr/lib/wine"
mkdir -p "$Out"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot -i > /dev/null 2>&1
    wineserver -w
fi

Started=$(date +%s)
for Arch in x86_64 i686; do
    echo "== Windows: $Arch"
    Tests=OFF; [ "$Arch" = x86_64 ] && Tests=ON
    cmake -S . -B "$Out/$Arch" -DCMAKE_TOOLCHAIN_FILE="$Root/cmake/toolchain-mingw-w64-$Arch.cmake" \
          -DCMAKE_BUILD_TYPE=Release -DCMAKE_COMPILE_WARNING_AS_ERROR=ON -DVORKAL_BUILD_BENCH=OFF \
          -DVORKAL_BUILD_TESTS=$Tests > /dev/null
done
cmake --build "$Out/x86_64" -j "$jobs"
cmake --build "$Out/i686" -j "$jobs" --target vorkal-cli vorkal vorkal_shared

echo "== Windows: the tests under Wine"
Linux=${VORKAL_LINUX_CLI:-}
if [ -z "$Linux" ]; then
    cmake -S . -B "$Out/linux" -DCMAKE_BUILD_TYPE=Release -DVORKAL_BUILD_GUI=OFF -DVORKAL_BUILD_TESTS=OFF \
          -DVORKAL_BUILD_BENCH=OFF > /dev/null
    cmake --build "$Out/linux" -j "$jobs" --target vorkal-cli
    Linux="$Root/$Out/linux/vorkal-cli"
fi
cmake "$Out/x86_64" -DVORKAL_LINUX_CLI="$(realpath "$Linux")" > /dev/null
ctest --test-dir "$Out/x86_64" --output-on-failure -j "$jobs"
wineserver -k || true

echo "== Windows: the portable zips"
Version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$Out/x86_64/CMakeCache.txt")
Date=$(sed -n 's/^set(VORKAL_RELEASE_DATE \([0-9-]*\).*/\1/p' CMakeLists.txt)
for Pair in x86_64:win64 i686:win32; do
    Arch=${Pair%:*} Name="vorkal-$Version-${Pair#*:}"
    Stage="$Out/stage/$Name"
    rm -rf "$Stage" "$Out/$Name.zip"
    mkdir -p "$Stage"
    # The programs built for this architecture: the CLI now, the window when its target exists.
    for Program in vorkal-cli.exe vorkal.exe; do
        [ -f "$Out/$Arch/$Program" ] || continue
        cp "$Out/$Arch/$Program" "$Stage/"
        # Without their symbols: a third of the size, and nothing a user's debugger could use.
        "$Arch-w64-mingw32-strip" "$Stage/$Program"
    done
    # Notepad of every Windows version shows CRLF line ends.
    sed "s/@VERSION@/$Version/; s/\$/\r/" data/windows/README.txt > "$Stage/README.txt"
    sed 's/$/\r/' LICENSE > "$Stage/LICENSE.txt"
    (cd "$Out/stage" && cmake -E tar cf "../$Name.zip" --format=zip --mtime="$Date UTC" -- "$Name")
    echo "$Out/$Name.zip: $(cd "$Stage" && echo *)"
done

echo "== Windows: the installer, and it and the window under Wine"
scripts/windows-installer.sh "$Out/x86_64" "$Out/stage/vorkal-$Version-win64" "$Out"
tests/win/installer-test.sh "$Out/vorkal-$Version-setup-win64.exe"
# Pictures of the window, its settings, its About box and a running job: build/windows/screenshots.
Corpus=(); [ ! -d ../shared/corpus ] || Corpus=(../shared/corpus)
tests/win/window-test.sh "$Out/x86_64/vorkal.exe" "$Out/x86_64/WindowDriver.exe" "$Out/screenshots" "${Corpus[@]}"

echo "== Windows: built and tested in $(( $(date +%s) - Started )) s"
