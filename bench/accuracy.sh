#!/usr/bin/env bash
# Accuracy benchmark: top-1 identification rates of every profile on the
# synthetic corpus, per condition, 5 s / 2 s tests, as a Markdown table.
#
#   bench/accuracy.sh [CORPUS [PROFILE...]]
#
# CORPUS defaults to build-corpus/ (made with bench/make-corpus.sh when it
# has no manifest yet); PROFILE defaults to: baseline baseline-cmn classic
# robust. The tool is built in Release (build-release/) unless TARVEX names
# a built `tarvex` program. SPEAKERS=N makes a missing corpus of N speakers.
# DISTINCT=1 leaves out the corpus's close variants (a voice with only its
# pitch or speed changed: names ending in _lowpitch, _highpitch, _high, _slow,
# _fast), so that only distinct speakers are told apart.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
corpus=${1:-$root/build-corpus}
shift || true
profiles=("$@")
[ ${#profiles[@]} -gt 0 ] || profiles=(baseline baseline-cmn classic robust)

if [ ! -f "$corpus/manifest.csv" ]; then
  bash "$root/bench/make-corpus.sh" "$corpus" "${SPEAKERS:-0}"
fi
tool=${TARVEX:-$(bash "$root/bench/release-program.sh" tarvex_tool tarvex/tool/tarvex)}

tmp=$(mktemp -d)
manifest=$corpus/manifest.csv
if [ "${DISTINCT:-0}" = 1 ]; then
  # Beside the corpus's manifest, whose paths are relative to its folder.
  manifest=$corpus/manifest-distinct.csv
  grep -v -E '^[^,]*_(lowpitch|highpitch|high|slow|fast),' "$corpus/manifest.csv" > "$manifest"
fi
trap 'rm -rf "$tmp"; [ "$manifest" = "$corpus/manifest.csv" ] || rm -f "$manifest"' EXIT
for p in "${profiles[@]}"; do
  start=$(date +%s)
  "$tool" eval "$manifest" --profile "$p" --format csv > "$tmp/$p.csv"
  echo "$p: $(( $(date +%s) - start )) s" >&2
done

# One row per profile; per condition "5s / 2s" percentages.
awk -F, -v profiles="${profiles[*]}" -v dir="$tmp" '
  BEGIN {
    n = split(profiles, names, " ")
    for (i = 1; i <= n; i++) {
      file = dir "/" names[i] ".csv"
      while ((getline line < file) > 0) {
        split(line, f, ",")
        if (f[1] == "condition") continue
        if (!(f[1] in seen)) { seen[f[1]] = 1; conds[++nc] = f[1] }
        rate[names[i], f[1], f[2]] = f[5]
      }
    }
    printf "| top-1 %%, 5 s / 2 s |"
    for (c = 1; c <= nc; c++) printf " %s |", conds[c]
    printf "\n|---|"
    for (c = 1; c <= nc; c++) printf "---|"
    printf "\n"
    for (i = 1; i <= n; i++) {
      printf "| %s |", names[i]
      for (c = 1; c <= nc; c++) printf " %s / %s |", rate[names[i], conds[c], "5s"], rate[names[i], conds[c], "2s"]
      printf "\n"
    }
  }'
