#!/usr/bin/env bash
# Fails when a C++ source or header differs from .clang-format; prints the
# files that do. Run `git ls-files '*.cpp' '*.h' | xargs clang-format -i` to fix.
set -euo pipefail
cd "$(dirname "$0")/.."
bad=()
while IFS= read -r file; do
  clang-format --dry-run --Werror "$file" >/dev/null 2>&1 || bad+=("$file")
done < <(git ls-files '*.cpp' '*.h')
if [ ${#bad[@]} -gt 0 ]; then
  printf 'not formatted: %s\n' "${bad[@]}" >&2
  exit 1
fi
echo "format check: ok"
