#!/usr/bin/env bash
# Installs what the machine lacks, builds, and runs
# every test; with --sanitize, the same under AddressSanitizer and
# UndefinedBehaviorSanitizer in build-asan/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
if [ "${1:-}" = "--sanitize" ]; then
  dir=$root/build-asan
  "$root/scripts/build.sh" "$dir" -DRIZAVAZO_SANITIZE=ON -DRIZAVAZO_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1
else
  dir=$root/build
  "$root/scripts/build.sh" "$dir"
fi
cd "$dir"
ctest --output-on-failure -j "$(nproc)"
