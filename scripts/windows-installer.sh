#!/usr/bin/env bash
# Makes the 64-bit installer from a cross build: OUT/vorkal-VERSION-setup-win64.exe.
# Usage: windows-installer.sh BUILD_DIR OUT_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "$1") out=$(realpath -m "$2")
command -v makensis >/dev/null || "$root/scripts/deps.sh" nsis
version=$(sed -n 's/^project(vorkal VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cp "$build/vorkal.exe" "$build/vorkal-cli.exe" "$stage/"
# Text files as Windows' editors show them.
sed 's/$/\r/' "$root/README.md" >"$stage/README.txt"
sed 's/$/\r/' "$root/LICENSE" >"$stage/LICENSE.txt"
mkdir -p "$out"
makensis -V2 -WX -DVERSION="$version" -DCOPYRIGHT="$(grep -m1 '^Copyright ' "$root/LICENSE")" -DSTAGE="$stage" \
    -DICON="$build/generated/win/vorkal.ico" -DOUTFILE="$out/vorkal-$version-setup-win64.exe" "$root/win/vorkal.nsi"
echo "$out/vorkal-$version-setup-win64.exe"
