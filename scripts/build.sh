#!/usr/bin/env bash
# build.sh [BUILD_DIR] [extra cmake options...]: configures and builds.
# RIZAVAZO_WERROR=ON in the environment makes warnings errors (CI does).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build}
shift || true
cmake -S "$root" -B "$dir" -G Ninja -DRIZAVAZO_WERROR="${RIZAVAZO_WERROR:-OFF}" "$@" >/dev/null
cmake --build "$dir" -j "$(nproc)"
