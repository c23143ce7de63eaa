#!/usr/bin/env bash
# The development voices of the robust profile's background cohort
# (scripts/make-cohort.sh) and of the gmm profile's background model
# (scripts/make-background.sh), none of them a test speaker of the accuracy
# benchmark:
#   - the development voices of the real-voice corpus
#     (bench/make-real-corpus.sh: WORKDIR/real/dev-manifest.csv, and for the
#     cohort only WORKDIR/real/extra-manifest.csv, and the impostor probes
#     of its background voices, WORKDIR/real/probe-manifest.csv), and
#   - synthetic espeak-ng voices of other languages and of voice variants
#     that the synthetic benchmark corpus (bench/make-corpus.sh) does not use,
#     each with test clips (clean, white noise 20 dB, 300-3400 Hz band):
#     WORKDIR/synth/dev-manifest.csv;
#   - for the cohort only, English espeak-ng voices of those other variants
#     and festival voices that the benchmark corpus does not use, with test
#     clips as above: WORKDIR/synth/extra-manifest.csv.
# Made once per WORKDIR (a folder that has the manifests is kept as it is).
# Repeatable: the same packages give the same files.
#
#   scripts/make-dev-voices.sh WORKDIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:?usage: make-dev-voices.sh WORKDIR}
mkdir -p "$work"
work=$(cd "$work" && pwd)
for tool in espeak-ng text2wave sox soxi awk; do
  command -v "$tool" >/dev/null || { echo "$0: $tool is missing (bash scripts/install-deps.sh)" >&2; exit 2; }
done
SOX=(sox -R -D -V1)
export LC_ALL=C
[ -f "$work/synth/dev-manifest.csv" ] && [ -f "$work/synth/extra-manifest.csv" ] && [ -f "$work/real/probe-manifest.csv" ] && exit 0

[ -f "$work/real/probe-manifest.csv" ] || bash "$root/bench/make-real-corpus.sh" "$work/real"
[ -f "$work/synth/dev-manifest.csv" ] && [ -f "$work/synth/extra-manifest.csv" ] && exit 0

# language+variant. The benchmark corpus uses English voices with the
# variants m1-m7 and f1-f5; these are other languages and other variants.
VOICES=(
  de+Andy fr-fr+Annie es+Antonio it+Auntie pt+Belinda nl+Benjamin ru+Boris pl+Caleb
  sv+David cs+Denis hu+Diogo fi+Ed el+Edward tr+Gene ro+Gustave da+Henrique
  hr+Hugo sk+Iven bg+Jacky uk+John ca+Lee eu+Linda id+Marcelo vi+Marco
  hi+Mario sw+Max is+Michael lv+Michel lt+Miguel et+Mike sl+Mr_Serious cy+Nguyen
  ga+Pablo af+Paul sq+Pedro mk+Quincy ms+Rob nb+Robert pt-br+Steph es-419+Storm
  fr-be+travis de+victor it+anika ru+grandma pl+grandpa nl+norbert
)
# More voices of the cohort only (WORKDIR/synth/extra-manifest.csv; the gmm
# profile's background keeps to the voices above).
EXTRA=(
  # English with the variants the benchmark corpus leaves out (its voices
  # are en+m1..m7 and en+f1..f5), the Klatt synthesiser among them: the
  # cohort then holds voices of the commonest language and of the same
  # synthesiser as a user's recordings may be, none of them a test voice.
  # Left out as near copies of test voices: Mike (the formants and pitch of
  # m1 within a few per cent), Auntie (f4's formants) and m8 (m7's).
  en+Alex en+Alicia en+Andrea en+adam en+announcer en+klatt en+klatt2
  en+klatt3 en+klatt4 en+zac en+shelby en+sandro en+edward2 en+iven3
  en+steph2
  # Festival voices recorded from real people (diphones, unit selection,
  # HTS) whose speakers are not the benchmark corpus's festival voices.
  festival:upc_ca_ona_hts festival:hy_fi_mv_diphone festival:suo_fi_lj_diphone
  festival:lp_diphone festival:pc_diphone festival:msu_ru_nsh_clunits
)
ENROLL_TEXT="Every spring the river rises and floods the low meadows beside the old mill. \
The miller and his neighbours carry sacks of grain up to the loft and wait for the water to fall. \
Children watch the ducks paddle across fields that were dry a week before, and the baker sells warm rolls from a cart. \
When the sun returns, the farmers plough the damp soil and plant barley, beans and potatoes in long straight rows. \
In the evening the whole village gathers in the square to hear the band and to share news of distant relatives."
TESTS=(
  "A green kite climbed above the hill until the string ran out and the wind carried it away."
  "Would you mind closing the window before the storm reaches the harbour this evening?"
  "Twelve musicians rehearsed the symphony in the cold hall for three long hours."
  "Small boats rocked gently at anchor near the lighthouse pier."
  "She painted the gate a bright shade of blue last summer."
  "Nobody answered the phone at the hotel reception desk."
)

synth="$work/synth"
mkdir -p "$synth/wav"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
rms() { "${SOX[@]}" "$1" -n stat 2>&1 | awk '/RMS +amplitude/ {print $3}'; }
"${SOX[@]}" -n -r 8000 -c 1 -b 16 "$tmp/white.wav" synth 60 whitenoise vol 0.3
white_rms=$(rms "$tmp/white.wav")
finish() {  # in out len
  "${SOX[@]}" "$1" -r 8000 -c 1 -b 16 "$tmp/f.wav" silence 1 0.02 -45d gain -n -6
  "${SOX[@]}" "$tmp/f.wav" "$2" trim 0 "$3"
}
row() { printf '%s,%s,%s,wav/%s,%s\n' "$1" "$2" "$3" "$4" "$(soxi -D "$synth/wav/$4")" >> "$manifest.part"; }
speak() {  # voice text outfile
  case $1 in
    festival:*) echo "$2" | text2wave -eval "(voice_${1#festival:})" -o "$3" 2>/dev/null ;;
    *) espeak-ng -v "$1" -w "$3" "$2" ;;
  esac
}
n=0
extra=${#VOICES[@]}
echo "speaker,role,clip,path,seconds" > "$synth/dev-manifest.csv.part"
echo "speaker,role,clip,path,seconds" > "$synth/extra-manifest.csv.part"
for v in "${VOICES[@]}" "${EXTRA[@]}"; do
  manifest=$synth/dev-manifest.csv
  [ $n -ge "$extra" ] && manifest=$synth/extra-manifest.csv
  n=$((n + 1))
  name="sy_${v//[+:-]/_}"
  speak "$v" "$ENROLL_TEXT" "$tmp/raw.wav"
  finish "$tmp/raw.wav" "$synth/wav/$name-enroll.wav" 30
  row "$name" enroll enroll.clean "$name-enroll.wav"
  for k in 0 1 2 3 4 5; do
    if [ $k -lt 3 ]; then len=5; clip="5s_$((k + 1))"; else len=2; clip="2s_$((k - 2))"; fi
    speak "$v" "${TESTS[$(((n + k) % 6))]}" "$tmp/raw.wav"
    base="$name-$clip"
    finish "$tmp/raw.wav" "$synth/wav/$base.clean.wav" $len
    row "$name" test "$clip.clean" "$base.clean.wav"
    gain=$(awk -v s="$(rms "$synth/wav/$base.clean.wav")" -v n="$white_rms" 'BEGIN { printf "%.6f", s / (n * 10) }')
    offset=$(awk -v c=$((n * 6 + k)) 'BEGIN { printf "%.3f", (c * 1.37) % 50 }')
    "${SOX[@]}" "$tmp/white.wav" "$tmp/n.wav" trim "$offset" "$(soxi -D "$synth/wav/$base.clean.wav")"
    "${SOX[@]}" -m -v 1 "$synth/wav/$base.clean.wav" -v "$gain" "$tmp/n.wav" "$synth/wav/$base.white20.wav"
    row "$name" test "$clip.white20" "$base.white20.wav"
    "${SOX[@]}" "$synth/wav/$base.clean.wav" "$synth/wav/$base.tel.wav" sinc 300-3400
    row "$name" test "$clip.tel" "$base.tel.wav"
  done
done
mv "$synth/extra-manifest.csv.part" "$synth/extra-manifest.csv"
mv "$synth/dev-manifest.csv.part" "$synth/dev-manifest.csv"

