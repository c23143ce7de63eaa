#!/usr/bin/env bash
# Builds the example program against the installed library (pkg-config, C99,
# pedantic, warnings as errors), lets it enroll three speakers made with
# espeak-ng and sox and identify and verify test recordings, and checks that
# the installed tarvex tool, asked about the database the example made, gives
# the same decisions, ranks, scores and thresholds.
# Usage: example_test.sh BUILD_DIR EXAMPLE_SOURCE
# OUTSIDE_FLAGS: compiler and linker flags of the outside program (the
# sanitizers, when the library was built with them).
set -euo pipefail
build=$1 example=$2
flags=${OUTSIDE_FLAGS:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
fail() { echo "FAIL: $*"; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name 'libtarvex.so.*' -type f | head -n1)")
tool=$prefix/bin/tarvex
[ -x "$tool" ] || fail "no tarvex tool installed"
export LD_LIBRARY_PATH=$libdir
export PKG_CONFIG_PATH=$libdir/pkgconfig

# shellcheck disable=SC2046,SC2086  # pkg-config's words are meant to split
cc -Wall -Wextra -Werror -std=c99 -pedantic $flags "$example" -o "$work/identify_example" \
  $(pkg-config --cflags --libs tarvex) || fail "the example does not build against the installed tree"

cd "$work"
say() {  # VOICE TEXT FILE: 8000 Hz, 16-bit mono, without sox's random dither
  espeak-ng -v "$1" -s 160 -w raw.wav "$2" && sox -D raw.wav -r 8000 -c 1 -b 16 "$3" 2>/dev/null
}
E="The quick brown fox jumps over the lazy dog while the farmer walks to the market with seven baskets of apples.
A gentle rain fell on the quiet village as children ran home from school.
Numbers like twenty three and forty eight were written on the old blackboard."
X="Please call the office tomorrow morning before nine and ask for the report about the river bridge.
The orange cat slept beside the warm kitchen window all afternoon."
for v in m1 f3 m7; do
  say "en+$v" "$E $E" "$v-enroll.wav"
  say "en+$v" "$X" "$v-test.wav"
done
say en+whisper "$X" stranger.wav
tests=(m1-test.wav f3-test.wav m7-test.wav stranger.wav)

mkdir db
./identify_example db/voices.db anna f3-enroll.wav bert m1-enroll.wav carl m7-enroll.wav bert "${tests[@]}" \
  >example.txt 2>example.err || { cat example.err; fail "the example failed"; }
cat example.txt
[ ! -s example.err ] || { cat example.err; fail "the example wrote to stderr"; }
for f in db/voices.db db/voices.db.cal db/anna.mod db/bert.mod db/carl.mod; do
  [ -f "$f" ] || fail "the example made no $f"
done
# A second run refuses to empty the database and says why.
if ./identify_example db/voices.db anna f3-enroll.wav bert m1-enroll.wav carl m7-enroll.wav bert m1-test.wav \
  >again.txt 2>again.err; then fail "the example overwrote an existing database"; fi
grep -q "db/voices.db: Can't open file (db/voices.db: already exists)" again.err ||
  { cat again.err; fail "the refusal does not say why"; }

"$tool" identify db/voices.db "${tests[@]}" --top 3 --format json >identify.json || fail "tarvex identify failed"
"$tool" verify db/voices.db bert "${tests[@]}" --format json >verify.json || fail "tarvex verify failed"

python3 - example.txt identify.json verify.json <<'EOF'
import json, re, sys

example = open(sys.argv[1]).read().splitlines()
identify = json.load(open(sys.argv[2]))
verify = json.load(open(sys.argv[3]))

# What the tool says, in the example's words.
expected = []
for f in dict.fromkeys(row["file"] for row in identify):
    rows = sorted((r for r in identify if r["file"] == f), key=lambda r: r["rank"])
    first = rows[0]
    expected.append("identify %s: %s (score %.3f, threshold %.3f)" % (f, first["decision"], first["score"], first["threshold"]))
    for r in rows:
        expected.append("  %d %s score %.3f distortion %.4f" % (r["rank"], r["speaker"], r["speaker_score"], r["distortion"]))
    v = [r for r in verify if r["file"] == f]
    assert len(v) == 1, f
    v = v[0]
    expected.append("verify %s as %s: %s (score %.3f, threshold %.3f)" % (f, v["speaker"], v["decision"], v["score"], v["threshold"]))

got = [line for line in example if not line.startswith("enrolled ")]
if got != expected:
    print("example and tool disagree:")
    for g, e in zip(got + [""] * len(expected), expected + [""] * len(got)):
        print(("   " if g == e else "!! ") + "example: %-70s tool: %s" % (g, e))
    sys.exit(1)
decisions = {r["file"]: r["decision"] for r in identify}
claims = {r["file"]: r["decision"] for r in verify}
print("example and tool agree:", decisions, claims)
# Each enrolled voice is closest to its own speaker (with three speakers an
# open-set decision is a matter of the threshold), and the comparison covered
# both verdicts of each kind.
closest = {r["file"]: r["speaker"] for r in identify if r["rank"] == 1}
if [closest[f] for f in ("f3-test.wav", "m1-test.wav", "m7-test.wav")] != ["anna", "bert", "carl"]:
    sys.exit("the enrolled speakers are not the closest to their own voices: %s" % closest)
if not ({"unknown"} < set(decisions.values()) and set(claims.values()) == {"accept", "reject"}):
    sys.exit("the recordings did not give both verdicts of each kind")
EOF
echo "example: decisions and scores match the tool"
