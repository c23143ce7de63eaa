#!/usr/bin/env bash
# Builds the real-voice development corpus from recordings of real people
# that Debian packages ship, and writes manifests in the format of
# make-corpus.sh (speaker,role,clip,path,seconds) for `tarvex eval` and
# bench_verdict:
#
#   bench/make-real-corpus.sh OUTDIR
#
# Sources (bash scripts/install-deps.sh installs them):
#   ktuberling-data            single words, one language per folder
#   klettres-data              letters and syllables, one language per folder
#   asterisk-prompt-es-co      a Colombian Spanish voice, telephone prompts
#   asterisk-prompt-fr-armelle a French voice, telephone prompts
#   asterisk-prompt-it-menardi-wav  an Italian voice, telephone prompts
#   tuxpaint-stamps-default    spoken descriptions of the stamps, one voice
#                              per language
#   gcin-voice                 Mandarin syllables read by two people
#
# Per speaker, the recordings are read in file-name order, their leading and
# trailing silence cut, and joined (up to 75 s of a development voice, 100 s
# of a test speaker). The end of that speech makes the test clips, as many
# 5 s as 2 s ones (clean, white noise at 20 dB SNR, band-limited to
# 300-3400 Hz): three of each for a development voice (its last 21 s), and for
# a test speaker as many as fit after 30 s of enrollment, from three to ten
# of each. The speech before them (at most 30 s) is the enrollment
# recording. A voice with too little speech for tests
# is enrolled only (a background voice). 8000 Hz 16-bit mono.
#
# Output:
#   manifest.csv      the test speakers: the benchmark's voices. They are
#                     never part of the background cohort.
#   dev-manifest.csv  the development voices: those with tests are used to
#                     choose thresholds, all of them may be background voices.
#   extra-manifest.csv  more development voices, of the robust profile's
#                     cohort only (the gmm profile's background keeps to the
#                     voices above).
#   probe-manifest.csv  impostor probes of the background voices (role
#                     "probe": 5 s and 2 s clips of the speech they were
#                     enrolled with), for choosing thresholds only.
#   notes.txt         the speakers and how much speech each has.
# Repeatable: the same packages give the same files (sox in repeatable mode).
set -euo pipefail

if [ $# -lt 1 ]; then
  echo "usage: $0 OUTDIR" >&2
  exit 1
fi
out=$1
for tool in sox soxi awk; do
  command -v "$tool" >/dev/null || { echo "$0: $tool is missing (bash scripts/install-deps.sh)" >&2; exit 2; }
done
KT=/usr/share/ktuberling/sounds
KL=/usr/share/klettres
AST=/usr/share/asterisk/sounds
TP=/usr/share/tuxpaint/stamps
GV=/usr/share/gcin-voice/ogg
for d in "$KT/fr" "$KL/ml/syllab" "$AST/es" "$AST/fr" "$AST/it_IT_f_Menardi" "$TP/animals" "$GV"; do
  [ -d "$d" ] || { echo "$0: $d is missing (bash scripts/install-deps.sh)" >&2; exit 2; }
done
mkdir -p "$out/wav"
out=$(cd "$out" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
SOX=(sox -R -D -V1)
export LC_ALL=C

# name|role|folders[|files]. role: test (benchmark speaker, never in the
# cohort), dev (development voice) or cohort (a development voice of the
# background cohort only: extra-manifest.csv). folders: one, or several separated by
# ":", read in that order; a folder ending in "/**" is read with its
# subfolders. files, when given, is an extended
# regular expression on the recordings' file names: only those that match are
# used, or, when it starts with "!", only those that do not.
#
# A ktuberling folder is one language, not always one speaker: the sets added
# over the years were recorded by other people. Measured by the median pitch
# of every word (about 130 Hz for a man, 200-260 Hz for a woman, above 400 Hz
# for a child):
#   ru  a man (body, egypt, moon, pizzeria) and a woman (tux, tv, xmas);
#   ca  a man (tux, say, the props, pizzeria) and a woman (butterflies, egypt,
#       moon, patata, robot workshop, tv, xmas);
#   da  a child (body, egypt, moon, pizza, and five tv words), a woman (tux,
#       xmas) and a man (the other tv words);
#   en  a man and a woman word by word in every set: not used.
# Each test speaker is therefore the sets of one of them; otherwise a
# speaker's tests are another person than its enrollment. The development
# voices keep one pitch through their sets (lt drifts from about 175 to
# 150 Hz between the old and the new sets: kept as it is).
# The klettres voices used are those with enough speech of one pitch whose
# language has no ktuberling voice of the cohort that could be the same
# person: Malayalam (a man) and Brazilian Portuguese (a woman, about 275-320
# Hz). Hungarian is left out (every recording is 2 s with its noise, and the
# pitch jumps between about 110 Hz and above 400 Hz), the others have too
# little speech (Spanish: its syllables are mostly shorter than the 0.3 s a
# recording needs here) or may be a ktuberling voice.
# The tuxpaint descriptions of a language are one voice each in the
# languages used here (median pitch of 40 descriptions: be a woman about
# 240 Hz, bg a man about 115 Hz, el, es and ro women about 210-250 Hz); those
# of fr, ru, ca and da are left out, as they may be the ktuberling test
# speakers' voices (and da mixes voices).
# gcin-voice keeps two readings of every Mandarin syllable, one folder a
# syllable: 3.ogg by one man (median pitch about 155 Hz) and 5.ogg by
# another voice, whose syllables are nearly all shorter than the 0.3 s a
# recording needs here; the first is a test speaker.
# The Serbian variants of ktuberling share one speaker: only one is used; its
# Nynorsk folder is Opus, which sox does not read. The voices of the larger
# ktuberling sets (about 170-210 words: ca, da, fr, lt, ru, uk) resemble one
# another more than the rest (recorded alike, and perhaps partly by the same
# people: the women of ca's and ru's newer sets lie close to uk's voice);
# both the test and the development voices include some of them.
SPEAKERS=(
  "rl_ca|test|$KT/ca|^(butterflies|egypt|moon|patata|robot_workshop|tv|xmas)_"
  "rl_da|test|$KT/da|!tux|^tv_|^xmas_"
  "rl_fr|test|$KT/fr"
  "rl_ru|test|$KT/ru|tux|^tv_|^xmas_"
  "rl_de|test|$KT/de"
  "ra_es_co|test|$AST/es"
  "ra_it_menardi|test|$AST/it_IT_f_Menardi"
  "kl_ml|test|$KL/ml/syllab"
  "kl_pt_br|test|$KL/pt_BR/alpha:$KL/pt_BR/syllab"
  "tp_be|test|$TP/**|_desc_be\.ogg$"
  "tp_bg|test|$TP/**|_desc_bg\.ogg$"
  "gv_zh|test|$GV/**|^3\.ogg$"
  "rl_lt|dev|$KT/lt"
  "rl_uk|dev|$KT/uk"
  "rl_el|dev|$KT/el"
  "rl_gl|dev|$KT/gl"
  "rl_sl|dev|$KT/sl"
  "rl_wa|dev|$KT/wa"
  "ra_fr_armelle|dev|$AST/fr"
  "rl_es|dev|$KT/es"
  "rl_fi|dev|$KT/fi"
  "rl_ga|dev|$KT/ga"
  "rl_it|dev|$KT/it"
  "rl_nds|dev|$KT/nds"
  "rl_nl|dev|$KT/nl"
  "rl_pt|dev|$KT/pt"
  "rl_ro|dev|$KT/ro"
  "rl_sr|dev|$KT/sr"
  "rl_sv|dev|$KT/sv"
  "tp_el|cohort|$TP/**|_desc_el\.ogg$"
  "tp_es|cohort|$TP/**|_desc_es\.ogg$"
  "tp_ro|cohort|$TP/**|_desc_ro\.ogg$"
)
NEED=75       # seconds of joined speech gathered at most per development voice
PAIRS=10      # a test speaker: up to this many 5 s and as many 2 s test clips
ENROLL=30     # seconds of enrollment at most
NEED_TEST=$((ENROLL + 7 * PAIRS))  # speech gathered at most per test speaker
MIN_ENROLL=10 # a voice with less left for enrollment gets no tests

rms() { "${SOX[@]}" "$1" -n stat 2>&1 | awk '/RMS +amplitude/ {print $3}'; }
len() { soxi -D "$1"; }
"${SOX[@]}" -n -r 8000 -c 1 -b 16 "$tmp/white.wav" synth 60 whitenoise vol 0.3
white_rms=$(rms "$tmp/white.wav")

# Every recording of a folder (those the files expression selects), trimmed,
# at 8000 Hz, joined into one file.
gather() {  # folder outfile files need
  local total=0 i=0 list=() files=$3 need=$4
  while IFS= read -r f; do
    if [ -n "$files" ]; then
      local base; base=$(basename "$f")
      if [ "${files:0:1}" = '!' ]; then
        grep -Eq -- "${files:1}" <<< "$base" && continue
      else
        grep -Eq -- "$files" <<< "$base" || continue
      fi
    fi
    i=$((i + 1))
    local piece="$tmp/p$i.wav"
    local fmt=()
    case $f in *.gsm) fmt=(-t gsm -r 8000 -c 1) ;; esac
    "${SOX[@]}" "${fmt[@]}" "$f" -r 8000 -c 1 -b 16 "$piece" \
      silence 1 0.02 -40d reverse silence 1 0.02 -40d reverse 2>/dev/null || continue
    local l; l=$(len "$piece")
    awk -v l="$l" 'BEGIN { exit !(l > 0.3) }' || continue
    list+=("$piece")
    total=$(awk -v t="$total" -v l="$l" 'BEGIN { print t + l }')
    awk -v t="$total" -v n="$need" 'BEGIN { exit !(t >= n) }' && break
  done < <(IFS=:; for d in $1; do
    depth=(-maxdepth 1)
    case $d in */'**') d=${d%/'**'}; depth=() ;; esac
    find -L "$d" "${depth[@]}" -type f \( -name '*.wav' -o -name '*.ogg' -o -name '*.gsm' \) | sort
  done)
  "${SOX[@]}" "${list[@]}" "$2"
  rm -f "$tmp"/p*.wav
}

# Cuts the clip LENGTH seconds long from START of the gathered speech,
# clean, with white noise at 20 dB and band-limited, and lists the three in
# the manifest as ROLE.
clip() {  # role clip start length
  local base="$name-$2"
  "${SOX[@]}" "$tmp/all.wav" "$out/wav/$base.clean.wav" trim "$3" "$4" gain -n -6
  row "$1" "$2.clean" "$base.clean.wav"
  clipno=$((clipno + 1))
  local speech_rms gain offset
  speech_rms=$(rms "$out/wav/$base.clean.wav")
  gain=$(awk -v s="$speech_rms" -v n="$white_rms" 'BEGIN { printf "%.6f", s / (n * 10^(20 / 20)) }')
  offset=$(awk -v c=$clipno -v k=${#name} 'BEGIN { printf "%.3f", (c * 1.37 + k * 3.1) % 50 }')
  "${SOX[@]}" "$tmp/white.wav" "$tmp/n.wav" trim "$offset" "$4"
  "${SOX[@]}" -m -v 1 "$out/wav/$base.clean.wav" -v "$gain" "$tmp/n.wav" "$out/wav/$base.white20.wav"
  row "$1" "$2.white20" "$base.white20.wav"
  "${SOX[@]}" "$out/wav/$base.clean.wav" "$out/wav/$base.tel.wav" sinc 300-3400
  row "$1" "$2.tel" "$base.tel.wav"
}

echo "speaker,role,clip,path,seconds" > "$out/manifest.csv.part"
echo "speaker,role,clip,path,seconds" > "$out/dev-manifest.csv.part"
echo "speaker,role,clip,path,seconds" > "$out/extra-manifest.csv.part"
echo "speaker,role,clip,path,seconds" > "$out/probe-manifest.csv.part"
{
  echo "Real-voice development corpus (bench/make-real-corpus.sh)."
  echo "speaker  set  source  enrollment_s  test_clips"
} > "$out/notes.txt.part"
ntest=0
ndev=0
nbg=0
for spec in "${SPEAKERS[@]}"; do
  name=${spec%%|*}; rest=${spec#*|}; role=${rest%%|*}; rest=${rest#*|}
  dir=${rest%%|*}; files=
  [ "$dir" != "$rest" ] && files=${rest#*|}
  manifest=$out/dev-manifest.csv.part
  [ "$role" = test ] && manifest=$out/manifest.csv.part
  [ "$role" = cohort ] && manifest=$out/extra-manifest.csv.part
  row() { printf '%s,%s,%s,wav/%s,%s\n' "$name" "$1" "$2" "$3" "$(soxi -D "$out/wav/$3")" >> "$manifest"; }
  echo "speaker: $name ($role)" >&2
  need=$NEED
  [ "$role" = test ] && need=$NEED_TEST
  gather "$dir" "$tmp/all.wav" "$files" "$need"
  total=$(len "$tmp/all.wav")
  # Three pairs of a 5 s and a 2 s clip; a test speaker with more speech
  # than 30 s of enrollment and those gets more pairs, up to PAIRS.
  pairs=3
  if [ "$role" = test ]; then
    pairs=$(awk -v t="$total" -v e=$ENROLL -v p=$PAIRS 'BEGIN { k = int((t - e) / 7); if (k > p) k = p; if (k < 3) k = 3; print k }')
  fi
  tests=$((pairs * 7))
  enroll=$(awk -v t="$total" -v s=$tests -v e=$ENROLL 'BEGIN { v = t - s; if (v > e) v = e; printf "%.2f", v }')
  if awk -v e="$enroll" -v m=$MIN_ENROLL 'BEGIN { exit !(e < m) }'; then
    [ "$role" = test ] && { echo "$0: $name has too little speech for a test speaker" >&2; exit 2; }
    enroll=$(awk -v t="$total" -v e=$ENROLL 'BEGIN { printf "%.2f", (t < e ? t : e) }')
    "${SOX[@]}" "$tmp/all.wav" "$out/wav/$name-enroll.wav" trim 0 "$enroll" gain -n -6
    row enroll enroll.clean "$name-enroll.wav"
    # Its speech as impostor probes for choosing thresholds (the voice's own
    # model is never judged on them, and it is left out of the cohort while
    # they are scored): up to three 5 s and three 2 s clips from the start.
    manifest=$out/probe-manifest.csv.part
    clipno=0
    for l in 5 2; do
      for ((k = 1; k <= 3 && k * l <= ${total%.*}; k++)); do clip probe "${l}s_$k" $(((k - 1) * l)) "$l"; done
    done
    printf '%s  background  %s  %s  0\n' "$name" "${dir//\/usr\/share\//}" "$enroll" >> "$out/notes.txt.part"
    nbg=$((nbg + 1))
    continue
  fi
  "${SOX[@]}" "$tmp/all.wav" "$out/wav/$name-enroll.wav" trim 0 "$enroll" gain -n -6
  row enroll enroll.clean "$name-enroll.wav"
  start=$(awk -v t="$total" -v s=$tests 'BEGIN { printf "%.3f", t - s }')
  clipno=0
  clips=()
  for ((k = 1; k <= pairs; k++)); do clips+=("5s_$k"); done
  for ((k = 1; k <= pairs; k++)); do clips+=("2s_$k"); done
  for c in "${clips[@]}"; do
    l=${c%%s_*}
    clip test "$c" "$start" "$l"
    start=$(awk -v s="$start" -v l="$l" 'BEGIN { printf "%.3f", s + l }')
  done
  printf '%s  %s  %s  %s  %s\n' "$name" "$role" "${dir//\/usr\/share\//}" "$enroll" $((2 * pairs)) >> "$out/notes.txt.part"
  if [ "$role" = test ]; then ntest=$((ntest + 1)); else ndev=$((ndev + 1)); fi
done
{
  echo "test speakers: $ntest; development voices with tests: $ndev; background-only voices: $nbg"
  echo "each voice with tests: as many 5 s as 2 s clips (three for a development voice, up to $PAIRS for a test speaker), each clean, white20 and tel"
} >> "$out/notes.txt.part"
mv "$out/manifest.csv.part" "$out/manifest.csv"
mv "$out/dev-manifest.csv.part" "$out/dev-manifest.csv"
mv "$out/extra-manifest.csv.part" "$out/extra-manifest.csv"
mv "$out/probe-manifest.csv.part" "$out/probe-manifest.csv"
mv "$out/notes.txt.part" "$out/notes.txt"
echo "$out: $ntest test speakers, $ndev development voices with tests, $nbg background-only voices" >&2
