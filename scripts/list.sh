#!/usr/bin/env bash
# Installs what the machine lacks, builds the command-line lister, and runs it
# with the given arguments (the sample database by default, generated on
# first use). Only the listing goes to stdout; build output goes to stderr.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh" >&2
cmake -S "$root" -B "$root/build" -G Ninja >/dev/null
cmake --build "$root/build" --target rizavazo-list -j "$(nproc)" >&2
exec "$root/build/apps/list/rizavazo-list" "$@"
