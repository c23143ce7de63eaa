#!/usr/bin/env bash
# An experiment for a verdict on both codebooks: a cohort of plain models
# (the cohort's voices, enrolled as the recognizer trains plain models:
# no normalisation, mel filters over 250-3500 Hz), with the thresholds of
# the sum of the two cohort scores chosen by the development rule.
#
#   bench/plain-cohort.sh [OUT]      (default build-cohort/plain.cohort)
#   VERDICT_PLAIN_COHORT=OUT bash bench/verdict.sh   # the figures on that scale
#
# Uses the development voices of scripts/make-cohort.sh (made when missing).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$root/build-cohort
out=${1:-$work/plain.cohort}
bash "$root/scripts/make-dev-voices.sh" "$work"
manifests=("$work/real/dev-manifest.csv" "$work/real/extra-manifest.csv" "$work/synth/dev-manifest.csv"
           "$work/synth/extra-manifest.csv")
bench=${BENCH_VERDICT:-$(bash "$root/bench/release-program.sh" bench_verdict bench/bench_verdict)}
VERDICT_PLAIN=0 VERDICT_ROBUST="normalisation=0,lowHz=250,highHz=3500" "$bench" build "$out" "${manifests[@]}"
VERDICT_PLAIN_COHORT=$out "$bench" calibrate "$root/tarvex/data/robust.cohort" "${manifests[@]}"
echo "$out: $(du -h "$out" | cut -f1)" >&2
