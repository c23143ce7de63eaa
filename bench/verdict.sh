#!/usr/bin/env bash
# Verdict benchmark: closed-set, open-set (1, 4 and half of the speakers
# enrolled) and verification figures of the robust profile before (scores
# against the other enrolled speakers, the tool's rule until now) and after
# (scores against the shipped background cohort, its stored thresholds), and
# of the gmm profile ("gmm" rows: log-likelihood ratios against the shipped
# background model, its stored thresholds), then with the cohort's thresholds
# moved by labelled trials (recAddTrial's rule), on the real-voice corpus and on
# the synthetic one, and the cost of the cohort; then the verdicts on voices
# unlike every background voice (bench/make-pulse-corpus.sh).
#
#   bench/verdict.sh [REAL_CORPUS [SYNTHETIC_CORPUS [PULSE_CORPUS]]]
#
# Defaults: build-real-corpus/, build-corpus/ and build-pulse-corpus/, made
# when they have no manifest yet. The program is built in Release (build-release/) unless
# BENCH_VERDICT names a built bench_verdict; TARVEX_COHORT names another
# cohort file than tarvex/data/robust.cohort, VERDICT_GMM another background
# model than tarvex/data/gmm.background.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
real=${1:-$root/build-real-corpus}
syn=${2:-$root/build-corpus}
pulse=${3:-$root/build-pulse-corpus}
[ -f "$real/manifest.csv" ] || bash "$root/bench/make-real-corpus.sh" "$real"
[ -f "$syn/manifest.csv" ] || bash "$root/bench/make-corpus.sh" "$syn"
[ -f "$pulse/manifest.csv" ] || bash "$root/bench/make-pulse-corpus.sh" "$pulse"
bench=${BENCH_VERDICT:-$(bash "$root/bench/release-program.sh" bench_verdict bench/bench_verdict)}
cohort=${TARVEX_COHORT:-$root/tarvex/data/robust.cohort}
"$bench" eval "$cohort" "$real/manifest.csv" "real voices"
echo
VERDICT_SPEED=0 "$bench" eval "$cohort" "$syn/manifest.csv" "synthetic voices"
echo
VERDICT_SPEED=0 "$bench" eval "$cohort" "$pulse/manifest.csv" "pulse-train voices"
