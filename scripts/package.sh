#!/usr/bin/env bash
# Builds a release of Ferrow and makes its Debian package:
#   scripts/package.sh [OUT_DIR]    -> OUT_DIR/ferrow_VERSION_ARCH.deb (default: build-release/)
# Install it with: sudo apt install ./ferrow_*.deb
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" --package
release=$root/build-release
out=$(realpath -m "${1:-$release}")
cmake -S "$root" -B "$release" -DCMAKE_BUILD_TYPE=Release -DFERROW_BUILD_TESTS=OFF >/dev/null
cmake --build "$release" -j"$(nproc)"
mkdir -p "$out"
rm -f "$out"/ferrow_*.deb
(cd "$release" && cpack -B "$out" >/dev/null)
rm -rf "$out/_CPack_Packages"
ls "$out"/ferrow_*.deb
