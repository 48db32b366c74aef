#!/usr/bin/env bash
# A filter saved by one run of rizavazo-list, loaded by another process:
# both print the same counts, filter text and rows.
set -euo pipefail
list=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
export RIZAVAZO_SETTINGS=$dir/settings.db
page=(--db "$dir/sample.db" --rows 8 --from 2 --format tsv --lang zh)
"$list" --db "$dir/sample.db" --generate 150 --seed 4 --rows 0 >/dev/null 2>&1
"$list" "${page[@]}" --filter 'StudyGroup=1..4,NULL' --filter 'CreationTime@last:20:year' \
  --filter 'LastName!=王' --filter 'Diagnosis~e' --sort CreationTime:desc --sort LastName \
  --save-filter 'zh 1' >"$dir/saved.txt" 2>"$dir/saved.err"
"$list" "${page[@]}" --load-filter 'zh 1' >"$dir/loaded.txt"
diff "$dir/saved.txt" "$dir/loaded.txt"
grep -q '^# Filter: .*创建时间' "$dir/loaded.txt"
test "$(wc -l <"$dir/loaded.txt")" -gt 3
test "$("$list" --list-filters)" = 'zh 1'
