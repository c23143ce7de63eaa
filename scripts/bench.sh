#!/usr/bin/env bash
# Builds the benchmarks in Release (build-release/) and runs every one of them.
#   scripts/bench.sh             all benchmark programs
#   scripts/bench.sh bench_mfcc  only the named ones
# bench/*.py are Python benchmarks of the package (Debian's python3), run
# against the Release build's library.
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
  for src in bench/*.cpp bench/*.py; do names+=("$(basename "${src%.*}")"); done
fi

targets=()
for name in "${names[@]}"; do
  if [ -f "bench/$name.py" ]; then targets+=(tarvex); else targets+=("$name"); fi
done
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DKELVARO_BUILD_APP=OFF >/dev/null
cmake --build build-release -j"$(nproc)" --target "${targets[@]}"
for name in "${names[@]}"; do
  echo "== $name"
  if [ -f "bench/$name.py" ]; then
    TARVEX_LIBRARY=$root/build-release/tarvex/libtarvex.so PYTHONPATH=$root/python \
      /usr/bin/python3 "bench/$name.py" "${args[@]}"
  else
    "build-release/bench/$name" "${args[@]}"
  fi
done
