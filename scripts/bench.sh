#!/usr/bin/env bash
# Runs every benchmark executable of a build folder configured with
# -DZV_BUILD_BENCH=ON. Cases named ..._OpenCV run the reference on the same
# input, so each pair reads as a ratio.
set -euo pipefail
dir=${1:-build/bench}
for b in $(find "$dir/bench" -type f -name 'bench_*' -perm -u+x | sort); do
  echo "== $(basename "$b")"
  "$b" --benchmark_counters_tabular=true
done
