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
  # The browser test of rizavazo-view drives a headless Chromium through
  # playwright-core, installed from tests/view/package-lock.json when that
  # changed since the last install.
  view=$root/tests/view
  if [ ! -d "$view/node_modules/playwright-core" ] ||
    ! cmp -s "$view/package-lock.json" "$view/node_modules/.package-lock.json.installed"; then
    npm ci --prefix "$view" --no-audit --no-fund >&2
    cp "$view/package-lock.json" "$view/node_modules/.package-lock.json.installed"
  fi
  "$root/scripts/build.sh" "$dir" -DRIZAVAZO_BROWSER_TEST=ON
fi
cd "$dir"
ctest --output-on-failure -j "$(nproc)"
