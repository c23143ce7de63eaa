#!/usr/bin/env bash
# Builds the benchmarks in Release (build-release/) and runs every one of them.
#   scripts/bench.sh             all benchmark programs
#   scripts/bench.sh bench_mfcc  only the named ones
# Extra arguments for one program go after "--": scripts/bench.sh bench_mfcc -- --quick
# Figures are printed; nothing is asserted about time. Run on an idle machine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

names=()
args=()
while [ $# -gt 0 ]; do
  if [ "$1" = "--" ]; then shift; args=("$@"); break; fi
  names+=("$1"); shift
done
if [ ${#names[@]} -eq 0 ]; then
  for src in bench/*.cpp; do names+=("$(basename "$src" .cpp)"); done
fi

cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DKELVARO_BUILD_APP=OFF >/dev/null
cmake --build build-release -j"$(nproc)" --target "${names[@]}"
for name in "${names[@]}"; do
  echo "== $name"
  "build-release/bench/$name" "${args[@]}"
done
