#!/usr/bin/env bash
# Repaints Ferrow's art in res/ (image strip, tray icons, application icon)
# from res/art/art_painter.cpp. Commit the files it writes.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" -j2 --target ferrow-paint-art
"$build/ferrow-paint-art" "$root/res"
