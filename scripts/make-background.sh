#!/usr/bin/env bash
# Builds the gmm profile's background model, tarvex/data/gmm.background, and
# chooses its default thresholds. The file is kept in the repository, so a
# fresh clone does not need this; run it again when the profile's feature
# parameters change (the background loads only for the parameters it was
# made with).
#
#   scripts/make-background.sh [WORKDIR]     (default build-cohort/, shared
#                                             with scripts/make-cohort.sh)
#
# BENCH_VERDICT names a built bench_verdict (else it is built in Release in
# build-release/). Voices: the development voices of
# scripts/make-dev-voices.sh. 512 components are trained on the voices
# without test clips and every second synthetic voice; the others (none of
# them in the background) choose the thresholds by simulating open-set use
# (bench_verdict background). Repeatable: the same packages give the same
# file.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-$root/build-cohort}
mkdir -p "$work"
work=$(cd "$work" && pwd)
out=$root/tarvex/data/gmm.background
bash "$root/scripts/make-dev-voices.sh" "$work"
bench=${BENCH_VERDICT:-$(bash "$root/bench/release-program.sh" bench_verdict bench/bench_verdict)}
mkdir -p "$(dirname "$out")"
VERDICT_GMM_COMPONENTS=512 "$bench" background "$out" "$work/real/dev-manifest.csv" "$work/synth/dev-manifest.csv"
# Shipped compressed, as the cohort (scripts/make-cohort.sh).
gzip -9 -n -c "$out" >"$out.gz" && mv "$out.gz" "$out"
echo "$out: $(du -h "$out" | cut -f1)" >&2
