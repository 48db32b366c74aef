#!/usr/bin/env bash
# Installs what the machine lacks, builds, and runs the command-line lister
# with the given arguments (the sample database by default).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
"$root/scripts/build.sh" "$root/build" >&2
exec "$root/build/apps/list/rizavazo-list" "$@"
