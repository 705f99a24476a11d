#!/usr/bin/env bash
# Installs what is missing, builds, and starts Ferrow's window with the given
# arguments (a list file to open). The command-line front end is
# build/ferrow-cli once built.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" >&2
"$root/scripts/build.sh" "$root/build" >&2
exec "$root/build/ferrow" "$@"
