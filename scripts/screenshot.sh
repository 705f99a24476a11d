#!/usr/bin/env bash
# Takes the README's picture of the main window during a batch (docs/window.png):
# a virtual X display (Xvfb) and tests/screenshot, which runs a batch against
# loopback test servers and grabs the window.
#   scripts/screenshot.sh [OUT.png]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/docs/window.png}
"$root/scripts/install-deps.sh" --test
cmake -S "$root" -B "$root/build" >/dev/null
cmake --build "$root/build" -j2 --target ferrow-screenshot
mkdir -p "$(dirname "$out")"
# -a picks a free display number; the window gets Qt's own look (Fusion).
QT_QPA_PLATFORM=xcb QT_STYLE_OVERRIDE=Fusion \
  xvfb-run -a -s "-screen 0 1280x800x24" "$root/build/tests/ferrow-screenshot" "$out"
echo "wrote $out"
