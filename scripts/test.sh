#!/usr/bin/env bash
# Installs what is missing (build tools and the test servers), builds, and runs
# the whole test suite through ctest. The servers are started and stopped by
# the tests themselves on loopback ports.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" --test
"$root/scripts/build.sh" "$root/build"
cd "$root/build"
ctest --output-on-failure -j2 --timeout 600
