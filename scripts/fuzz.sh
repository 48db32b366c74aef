#!/usr/bin/env bash
# fuzz.sh [SECONDS] [BUILD_DIR]: builds the libFuzzer targets of fuzz/ with
# clang in a build folder of their own (default build-fuzz) and runs each for
# SECONDS (default 20) from its seed corpus. Fails when a target crashes,
# leaks, hits undefined behaviour or fails an expectation; the input that did
# it is kept in BUILD_DIR/fuzz-runs/<target>/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-20}
dir=${2:-$root/build-fuzz}
# Every fuzz/<name>_fuzz.cpp is a target.
targets=()
for source in "$root"/fuzz/*_fuzz.cpp; do
  name=$(basename "$source" .cpp)
  targets+=("${name%_fuzz}")
done

cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DRIZAVAZO_FUZZ=ON \
  -DBUILD_TESTING=OFF -DRIZAVAZO_BUILD_BENCH=OFF -DRIZAVAZO_BUILD_ODBC=OFF >/dev/null
cmake --build "$dir" --target fuzz_targets -j "$(nproc)"

failed=()
for t in "${targets[@]}"; do
  runs="$dir/fuzz-runs/$t"
  rm -rf "$runs"
  mkdir -p "$runs/corpus"
  echo "== ${t}_fuzz: ${seconds}s"
  # New inputs go to the run's own corpus; the seeds in fuzz/corpus stay as they are.
  if ! "$dir/fuzz/${t}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$runs/" -print_final_stats=0 "$runs/corpus" "$root/fuzz/corpus/$t" \
      >"$runs/log" 2>&1; then
    tail -n 40 "$runs/log"
    failed+=("$t")
  else
    grep -E "^#[0-9]+ +DONE" "$runs/log" || tail -n 1 "$runs/log"
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz targets that failed: ${failed[*]} (inputs in $dir/fuzz-runs/)"
  exit 1
fi
echo "all fuzz targets ran ${seconds}s without a finding"
