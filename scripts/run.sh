#!/usr/bin/env bash
# Installs what is missing, builds, and starts Ferrow. Until the desktop window
# exists this runs the command-line front end with the given arguments.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" >&2
"$root/scripts/build.sh" "$root/build" >&2
exec "$root/build/ferrow-cli" "$@"
