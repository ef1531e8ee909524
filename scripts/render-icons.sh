#!/usr/bin/env bash
# Renders the hicolor PNG icons from the SVGs in data/icons. The PNGs are committed, so a build
# needs no SVG renderer; run this again after changing vorkal.svg or application-x-vorkal.svg.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v rsvg-convert >/dev/null || scripts/deps.sh librsvg2-bin
for size in 16 24 32 48 64 128 256; do
    for icon in apps/vorkal mimetypes/application-x-vorkal; do
        out="data/icons/hicolor/${size}x${size}/$icon.png"
        mkdir -p "$(dirname "$out")"
        rsvg-convert --width "$size" --height "$size" "data/icons/$(basename "$icon").svg" >"$out"
    done
done
