#!/usr/bin/env bash
# Runs clang-tidy (the checks of .clang-tidy) over the library, the
# providers, the platform layer and the programs, with the compile commands
# of BUILD_DIR (a configured build; default build). Fails on any bugprone or
# performance finding; cognitive complexity only warns. tidy.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
[ -f "$build/compile_commands.json" ] || { echo "tidy: no compile_commands.json in $build" >&2; exit 1; }
out=$(mktemp)
trap 'rm -f "$out"' EXIT
status=0
# GCC-only warning options and -Werror of the compile commands are not
# clang-tidy's business.
run-clang-tidy -p "$build" -j "$(nproc)" -quiet \
  -extra-arg=-Wno-unknown-warning-option -extra-arg=-Wno-error \
  "^$root/(RIZavazo|platform|providers|apps)/.*\\.cpp\$" >"$out" 2>&1 || status=$?
# Only the findings, without the commands and the per-file summaries.
grep -E "(warning|error):" "$out" | sed 's/\x1b\[[0-9;]*m//g' | sort -u || true
if [ "$status" -ne 0 ]; then
  echo "tidy: findings above" >&2
  exit 1
fi
echo "tidy: ok"
