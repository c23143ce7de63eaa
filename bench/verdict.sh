#!/usr/bin/env bash
# Verdict benchmark of the robust profile: closed-set, open-set (1, 4 and half
# of the speakers enrolled) and verification figures before (scores against
# the other enrolled speakers, the tool's rule until now) and after (scores
# against the shipped background cohort, its stored thresholds), on the
# real-voice corpus and on the synthetic one, and the cost of the cohort.
#
#   bench/verdict.sh [REAL_CORPUS [SYNTHETIC_CORPUS]]
#
# Defaults: build-real-corpus/ and build-corpus/, made when they have no
# manifest yet. The program is built in Release (build-release/) unless
# BENCH_VERDICT names a built bench_verdict; TARVEX_COHORT names another
# cohort file than tarvex/data/robust.cohort.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
real=${1:-$root/build-real-corpus}
syn=${2:-$root/build-corpus}
[ -f "$real/manifest.csv" ] || bash "$root/bench/make-real-corpus.sh" "$real"
[ -f "$syn/manifest.csv" ] || bash "$root/bench/make-corpus.sh" "$syn"
bench=${BENCH_VERDICT:-}
if [ -z "$bench" ]; then
  cmake -S "$root" -B "$root/build-release" -DCMAKE_BUILD_TYPE=Release -DKELVARO_BUILD_APP=OFF >/dev/null
  cmake --build "$root/build-release" -j2 --target bench_verdict >/dev/null
  bench=$root/build-release/bench/bench_verdict
fi
cohort=${TARVEX_COHORT:-$root/tarvex/data/robust.cohort}
"$bench" eval "$cohort" "$real/manifest.csv" "real voices"
echo
VERDICT_SPEED=0 "$bench" eval "$cohort" "$syn/manifest.csv" "synthetic voices"
