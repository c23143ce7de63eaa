#!/usr/bin/env bash
# A small corpus of voices unlike any background voice: the test suite's
# synthetic pulse-train speakers (tarvex/tests/support/synthvoice.h), six of
# them, 12 s of enrollment and three 5 s and three 2 s clean tests each. Their
# verdicts show how a score scale holds up for voices recorded unlike every
# voice it was made from (another channel, another kind of voice).
#
#   bench/make-pulse-corpus.sh DIR
#
# TESTVOICES names a built tarvex_testvoices (else it is built in
# build-release/).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:?usage: make-pulse-corpus.sh DIR}
make=${TESTVOICES:-$(bash "$root/bench/release-program.sh" tarvex_testvoices tarvex/tests/support/tarvex_testvoices)}
mkdir -p "$dir/wav"
echo "speaker,role,clip,path,seconds" > "$dir/manifest.csv.part"
for v in 0 1 2 3 4 5; do
  args=("$dir/wav/p$v-enroll.wav" "$v" 0 12)
  echo "pv$v,enroll,enroll.clean,wav/p$v-enroll.wav,12" >> "$dir/manifest.csv.part"
  for k in 1 2 3; do
    args+=("$dir/wav/p$v-5s_$k.wav" "$v" $((k + 1)) 5 "$dir/wav/p$v-2s_$k.wav" "$v" $((k + 4)) 2)
    echo "pv$v,test,5s_$k.clean,wav/p$v-5s_$k.wav,5" >> "$dir/manifest.csv.part"
    echo "pv$v,test,2s_$k.clean,wav/p$v-2s_$k.wav,2" >> "$dir/manifest.csv.part"
  done
  "$make" voice 8000 "${args[@]}"
done
mv "$dir/manifest.csv.part" "$dir/manifest.csv"
echo "$dir/manifest.csv: 6 pulse-train speakers" >&2
