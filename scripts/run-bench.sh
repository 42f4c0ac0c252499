#!/usr/bin/env bash
# Runs every benchmark built in the given build folder.
set -euo pipefail
build_dir=${1:-build-release}
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
shopt -s nullglob
for b in "$build_dir"/bin/*_bench; do
  echo "== $(basename "$b")"
  "$b" --benchmark_min_time=0.2
done
