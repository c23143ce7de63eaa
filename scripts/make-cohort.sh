#!/usr/bin/env bash
# Builds the robust profile's background cohort, tarvex/data/robust.cohort,
# and its voices' plain models, tarvex/data/robust.cohort.plain, and chooses
# the default thresholds of each. The file is kept in the repository, so
# a fresh clone does not need this; run it again when the robust profile's
# feature or codebook parameters change (the cohort loads only for the
# parameters it was made with).
#
#   scripts/make-cohort.sh [WORKDIR]     (default build-cohort/)
#
# BENCH_VERDICT names a built bench_verdict (else it is built in Release in
# build-release/).
#
# Voices: the development voices of scripts/make-dev-voices.sh, none of them
# a test speaker of the accuracy benchmark. Every voice is enrolled into the cohort (bench_verdict build); the voices
# with test clips then choose the thresholds by simulating open-set use, each
# voice left out of the cohort while it is tested (bench_verdict calibrate);
# the real voices with too little speech for tests are impostors there, on
# clips of their own enrollment speech.
# Repeatable: the same packages give the same file.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-$root/build-cohort}
mkdir -p "$work"
work=$(cd "$work" && pwd)
out=$root/tarvex/data/robust.cohort
bash "$root/scripts/make-dev-voices.sh" "$work"
manifests=("$work/real/dev-manifest.csv" "$work/real/extra-manifest.csv" "$work/synth/dev-manifest.csv"
           "$work/synth/extra-manifest.csv")

bench=${BENCH_VERDICT:-$(bash "$root/bench/release-program.sh" bench_verdict bench/bench_verdict)}
mkdir -p "$(dirname "$out")"
"$bench" build "$out" "${manifests[@]}"
# The background voices' own speech (too little for tests of their own)
# serves as impostor probes when the thresholds are chosen.
probes=("$work/real/probe-manifest.csv")
VERDICT_PLAIN_COHORT=none "$bench" calibrate "$out" "${manifests[@]}" "${probes[@]}"
# The same voices' plain models (no normalisation, mel filters over
# 250-3500 Hz, as the recognizer trains them beside each model), with the
# thresholds of verdicts on both codebooks.
VERDICT_PLAIN=0 VERDICT_ROBUST="normalisation=0,lowHz=250,highHz=3500" "$bench" build "$out.plain" "${manifests[@]}"
# Each speaker's own score (the last third of its enrollment against a model
# of the rest) enters those verdicts at half weight, centred on the
# development voices' median, and the normalised codebook's reference is
# taken frame by frame (each frame's soft minimum over the closest cohort
# models, T = 0.5 dB); the thresholds are chosen with them. The median own
# score of enrollments from the first 10, 15 and 20 s goes with them: that
# much of a shorter enrollment's own score is its length's, and is taken in
# whole.
VERDICT_OWN_WEIGHT=0.5 VERDICT_OWN_LENGTHS=10,15,20 VERDICT_SOFT_REFERENCE=0.5 VERDICT_PLAIN_COHORT=$out.plain \
  "$bench" calibrate "$out" "${manifests[@]}" "${probes[@]}"
# Shipped compressed (the library reads either form; zcat shows the text).
# -n leaves out the name and time, so the same text gives the same bytes.
for f in "$out" "$out.plain"; do gzip -9 -n -c "$f" >"$f.gz" && mv "$f.gz" "$f"; done
echo "$out: $(du -h "$out" | cut -f1), $out.plain: $(du -h "$out.plain" | cut -f1)" >&2
