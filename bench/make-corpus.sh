#!/usr/bin/env bash
# Builds the synthetic speaker corpus of the accuracy benchmark from Debian's
# text-to-speech engines (espeak-ng, flite, festival) and sox, and writes its
# manifest (speaker,role,clip,path,seconds) for `tarvex eval`.
#
#   bench/make-corpus.sh OUTDIR [SPEAKERS]
#
# SPEAKERS limits the corpus to the first N speakers (a quick smoke corpus).
# Per speaker: 30 s of enrollment speech (enroll.clean), three 5 s and three
# 2 s test clips of other sentences, each clean, with white and pink noise at
# 20 and 10 dB SNR, and band-limited to 300-3400 Hz. Output: 8000 Hz 16-bit
# mono WAV. Everything is repeatable: the same packages give the same files
# (sox runs in repeatable mode, noise comes from fixed files).
set -euo pipefail

if [ $# -lt 1 ]; then
  echo "usage: $0 OUTDIR [SPEAKERS]" >&2
  exit 1
fi
out=$1
limit=${2:-0}
for tool in espeak-ng flite text2wave sox soxi awk; do
  command -v "$tool" >/dev/null || { echo "$0: $tool is missing (bash scripts/install-deps.sh)" >&2; exit 2; }
done
mkdir -p "$out/wav"
out=$(cd "$out" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
SOX=(sox -R -D -V1)

# name|engine|options. Several are deliberately close: the same engine and
# voice with only the pitch or the speed changed.
SPEAKERS=(
  "es_m1|espeak|-v en+m1"
  "es_m2|espeak|-v en+m2"
  "es_m3|espeak|-v en+m3"
  "es_m3_lowpitch|espeak|-v en+m3 -p 35"
  "es_m3_highpitch|espeak|-v en+m3 -p 62"
  "es_m4|espeak|-v en+m4"
  "es_m5|espeak|-v en+m5"
  "es_m6|espeak|-v en+m6"
  "es_m7|espeak|-v en+m7"
  "es_f1|espeak|-v en+f1"
  "es_f2|espeak|-v en+f2"
  "es_f2_slow|espeak|-v en+f2 -s 135"
  "es_f2_fast|espeak|-v en+f2 -s 200"
  "es_f3|espeak|-v en+f3"
  "es_f4|espeak|-v en+f4"
  "es_us_m3|espeak|-v en-us+m3"
  "es_scot_m2|espeak|-v en-gb-scotland+m2"
  "es_rp_f5|espeak|-v en-gb-x-rp+f5"
  "es_car_m4|espeak|-v en-029+m4"
  "fl_kal|flite|-voice kal"
  "fl_awb|flite|-voice awb"
  "fl_awb_high|flite|-voice awb --setf int_f0_target_mean=140"
  "fl_rms|flite|-voice rms"
  "fl_slt|flite|-voice slt"
  "fl_slt_slow|flite|-voice slt --setf duration_stretch=1.3"
  "fe_kal|festival|voice_kal_diphone"
  "fe_ked|festival|voice_ked_diphone"
  "fe_ked_slow|festival|voice_ked_diphone 1.3"
)

ENROLL_TEXT="The old lighthouse keeper climbed the winding stairs every evening to light the lamp. \
He had done this for forty years, through storms and calm nights alike, and he knew every step by heart. \
Ships passing along the rocky coast relied on his signal to find their way safely into the harbour. \
In the morning he would walk along the beach, collecting driftwood and watching the gulls circle above the waves. \
His daughter visited him on Sundays, bringing fresh bread, newspapers and stories from the busy town. \
They would sit together by the window, drinking tea and talking about the weather, the fishing boats and the price of coal. \
When winter came, the wind howled around the tower and the sea threw spray high against the walls. \
Still, the light never failed, and sailors far away whispered his name with gratitude. \
Many years later the lighthouse was automated, but people still remember the patient man who kept the flame alive."

TESTS=(
  "Please remember to bring your umbrella because the forecast says heavy rain will arrive this afternoon."
  "The quick brown fox jumps over the lazy dog while the farmer repairs the fence near the barn."
  "Our train to the capital leaves at half past nine from the second platform on the east side."
  "Scientists discovered a new species of frog living high in the cloud forests of the mountains."
  "Could you tell me where the nearest pharmacy is, and whether it stays open late on weekends?"
  "The children built a tall castle of sand and decorated it with shells and colourful pebbles."
  "After dinner we played chess by the fire until the clock in the hall struck midnight."
  "Fresh vegetables from the market taste much better than the ones wrapped in plastic at the store."
  "The museum will close its doors for renovation during the whole of next spring."
  "A small yellow bird sang from the branch outside my kitchen window every single morning."
  "Turn left at the bakery, cross the bridge, and you will see the library on your right."
  "My grandfather taught me how to fix bicycles, bake bread and tell a good joke."
  "Seven angry wolves chased the frightened rabbit across the frozen river."
  "Nobody expected the concert to sell out within ten minutes of opening."
  "Heavy traffic delayed the delivery of medical supplies to the hospital."
  "Bright lanterns floated slowly over the quiet harbour at dusk."
  "Jupiter is the largest planet in our solar system by far."
  "Please switch off your phones before the performance begins."
)

synth() {  # spec text outfile(wav, any rate)
  local engine=${1#*|}; local opts=${engine#*|}; engine=${engine%%|*}
  local text=$2 file=$3
  case $engine in
    espeak) # shellcheck disable=SC2086
            espeak-ng $opts -w "$file" "$text" ;;
    flite)  # shellcheck disable=SC2086
            flite $opts -t "$text" -o "$file" ;;
    festival)
      local voice=${opts%% *} stretch=1.0
      [ "$opts" != "$voice" ] && stretch=${opts#* }
      printf '%s\n' "$text" > "$tmp/text.txt"
      text2wave -eval "($voice)" -eval "(Parameter.set 'Duration_Stretch $stretch)" \
        "$tmp/text.txt" -o "$file" ;;
  esac
}

# Speech at 8000 Hz mono 16-bit, leading silence removed, cut to `len`
# seconds (padded with silence when shorter), peak at -6 dBFS.
finish() {  # in out len
  "${SOX[@]}" "$1" -r 8000 -c 1 -b 16 "$tmp/f.wav" silence 1 0.02 -45d gain -n -6
  "${SOX[@]}" "$tmp/f.wav" "$2" pad 0 "$3" trim 0 "$3"
}

rms() { "${SOX[@]}" "$1" -n stat 2>&1 | awk '/RMS +amplitude/ {print $3}'; }

# Fixed noise: 60 s of white and of pink noise.
"${SOX[@]}" -n -r 8000 -c 1 -b 16 "$tmp/white.wav" synth 60 whitenoise vol 0.3
"${SOX[@]}" -n -r 8000 -c 1 -b 16 "$tmp/pink.wav" synth 60 pinknoise vol 0.3
white_rms=$(rms "$tmp/white.wav")
pink_rms=$(rms "$tmp/pink.wav")

manifest="$out/manifest.csv"
echo "speaker,role,clip,path,seconds" > "$manifest.part"
row() { printf '%s,%s,%s,wav/%s,%s\n' "$1" "$2" "$3" "$4" "$(soxi -D "$out/wav/$4")" >> "$manifest.part"; }

n=0
made=0
clipno=0
for spec in "${SPEAKERS[@]}"; do
  n=$((n + 1))
  if [ "$limit" -gt 0 ] && [ "$n" -gt "$limit" ]; then break; fi
  name=${spec%%|*}
  made=$n
  echo "speaker $n: $name" >&2
  synth "$spec" "$ENROLL_TEXT" "$tmp/raw.wav"
  finish "$tmp/raw.wav" "$out/wav/$name-enroll.wav" 30
  row "$name" enroll enroll.clean "$name-enroll.wav"
  for k in 0 1 2 3 4 5; do
    if [ $k -lt 3 ]; then len=5; clip="5s_$((k + 1))"; text=${TESTS[$(((n + k) % 12))]}
    else len=2; clip="2s_$((k - 2))"; text=${TESTS[$((12 + (n + k) % 6))]}; fi
    synth "$spec" "$text" "$tmp/raw.wav"
    base="$name-$clip"
    finish "$tmp/raw.wav" "$out/wav/$base.clean.wav" $len
    row "$name" test "$clip.clean" "$base.clean.wav"
    speech_rms=$(rms "$out/wav/$base.clean.wav")
    clipno=$((clipno + 1))
    offset=$(awk -v c=$clipno 'BEGIN { printf "%.3f", (c * 1.37) % 50 }')
    for noise in white pink; do
      noise_rms=$([ $noise = white ] && echo "$white_rms" || echo "$pink_rms")
      for snr in 20 10; do
        gain=$(awk -v s="$speech_rms" -v n="$noise_rms" -v d=$snr 'BEGIN { printf "%.6f", s / (n * 10^(d / 20)) }')
        "${SOX[@]}" "$tmp/$noise.wav" "$tmp/n.wav" trim "$offset" $len
        "${SOX[@]}" -m -v 1 "$out/wav/$base.clean.wav" -v "$gain" "$tmp/n.wav" "$out/wav/$base.$noise$snr.wav"
        row "$name" test "$clip.$noise$snr" "$base.$noise$snr.wav"
      done
    done
    "${SOX[@]}" "$out/wav/$base.clean.wav" "$out/wav/$base.tel.wav" sinc 300-3400
    row "$name" test "$clip.tel" "$base.tel.wav"
  done
done
mv "$manifest.part" "$manifest"
echo "$manifest: $(($(wc -l < "$manifest") - 1)) recordings of $made speakers" >&2
