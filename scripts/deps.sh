#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, and any named as arguments, when any is missing.
set -euo pipefail
packages=(cmake ninja-build g++ clang-format libgtest-dev libgmock-dev libcli11-dev
          qt6-base-dev libqt6svg6
          xdg-utils shared-mime-info desktop-file-utils libfile-mimeinfo-perl groff-base
          python3-dev python3-pytest python3-pip python3-venv python3-setuptools
          "$@")
missing=()
for p in "${packages[@]}"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
