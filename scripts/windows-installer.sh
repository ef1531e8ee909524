#!/usr/bin/env bash
# Makes the 64-bit installer OUT/vorkal-VERSION-setup-win64.exe from a cross build and the
# folder of the portable zip (vorkal.exe, vorkal-cli.exe, README.txt and LICENSE.txt), so
# that both hold the same files.
# Usage: windows-installer.sh BUILD_DIR STAGE_DIR OUT_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "$1") stage=$(realpath "$2") out=$(realpath -m "$3")
command -v makensis >/dev/null || "$root/scripts/deps.sh" nsis
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
mkdir -p "$out"
makensis -V2 -DVERSION="$version" -DCOPYRIGHT="$(grep -m1 '^Copyright ' "$root/LICENSE")" -DSTAGE="$stage" \
    -DICON="$build/generated/win/vorkal.ico" -DOUTFILE="$out/vorkal-$version-setup-win64.exe" "$root/win/vorkal.nsi"
echo "$out/vorkal-$version-setup-win64.exe"
