#!/usr/bin/env bash
# Builds the libFuzzer targets (tarvex/fuzz/fuzz_*.cpp) with clang, ASan and
# UBSan in build-fuzz/ and runs each of them.
#   scripts/fuzz.sh [SECONDS] [NAME...]
# SECONDS per target (default 60); NAMEs such as csv, model (default: all).
# FUZZ_JOBS targets run at once (default 2). Each starts from its seeds
# (tarvex/fuzz/corpus/NAME, only read) and what earlier runs kept
# (build-fuzz/corpus/NAME). A crash input lands in build-fuzz/crashes/NAME/;
# once fixed, it belongs in tarvex/fuzz/regressions/NAME/, which the normal
# test suite replays. Prints executions per target; exits 1 when any target
# failed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

seconds=${1:-60}
[ $# -gt 0 ] && shift
names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for src in tarvex/fuzz/fuzz_*.cpp; do n=$(basename "$src" .cpp); names+=("${n#fuzz_}"); done
fi
jobs=${FUZZ_JOBS:-2}

command -v clang++ >/dev/null || { echo "fuzz.sh: clang++ is not installed (scripts/install-deps.sh)" >&2; exit 2; }
cmake -S . -B build-fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTARVEX_FUZZ=ON -DKELVARO_BUILD_APP=OFF -DTARVEX_BUILD_BENCH=OFF >/dev/null
targets=()
for n in "${names[@]}"; do targets+=("fuzz_$n"); done
cmake --build build-fuzz -j"$(nproc)" --target "${targets[@]}"

run_one() {
  local name=$1 seconds=$2 root=$3
  local out=$root/build-fuzz
  mkdir -p "$out/corpus/$name" "$out/crashes/$name" "$out/logs"
  local log=$out/logs/$name.log status=0
  # The targets write small files all the time: a memory file system when
  # there is one.
  local tmp
  tmp=$(mktemp -d "$( [ -w /dev/shm ] && echo /dev/shm || echo "$out")/tvxfuzz-$name-XXXXXX")
  # Leaks are findings too; reports past the first are noise.
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  TMPDIR=$tmp \
    "$out/tarvex/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$out/crashes/$name/" \
      "$out/corpus/$name" "$root/tarvex/fuzz/corpus/$name" >"$log" 2>&1 || status=$?
  rm -rf "$tmp"
  local execs time
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  time=$(grep -o 'Done [0-9]* runs in [0-9]* second' "$log" | tail -1 | awk '{print $5}')
  if [ "$status" -eq 0 ]; then
    printf '%-12s %12s executions in %5s s  ok\n' "$name" "${execs:-?}" "${time:-$seconds}"
  else
    printf '%-12s %12s executions  FAILED (status %s; %s; inputs in %s)\n' "$name" "${execs:-?}" "$status" \
      "$log" "$out/crashes/$name"
    return 1
  fi
}
export -f run_one

echo "fuzzing ${#names[@]} targets for $seconds s each, $jobs at a time"
status=0
printf '%s\n' "${names[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {} "$seconds" "$root" || status=1
exit $status
