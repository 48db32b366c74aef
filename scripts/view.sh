#!/usr/bin/env bash
# Installs what the machine lacks, builds the browser viewer, and starts it
# with the given arguments (the sample database by default, generated on
# first use); it prints the URL to open, with the secret token that lets a
# browser in (keep it to yourself). Build output goes to stderr.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh" >&2
cmake -S "$root" -B "$root/build" -G Ninja >/dev/null
cmake --build "$root/build" --target rizavazo-view -j "$(nproc)" >&2
exec "$root/build/apps/view/rizavazo-view" "$@"
