#!/usr/bin/env bash
# Runs every command of the tarvex tool on small recordings made with
# espeak-ng and sox, including the error cases: missing and unreadable
# files, a name the database cannot hold, an unknown voice, a recording at
# 44.1 kHz stereo.
#   commands_test.sh TARVEX WORKDIR
set -u
tarvex=$1
work=$2
rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 1

failures=0 passed=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
ok() { passed=$((passed + 1)); }
# check NAME CONDITION...: runs the condition (a command) and counts it.
check() {
    local name=$1
    shift
    if "$@"; then ok; else fail "$name"; fi
}
# run EXPECTED_EXIT ARGS...: runs the tool; stdout in out.txt, stderr in err.txt.
run() {
    local expected=$1
    shift
    "$tarvex" "$@" >out.txt 2>err.txt
    local rc=$?
    if [ "$rc" -ne "$expected" ]; then
        fail "tarvex $* exited $rc, expected $expected"
        sed 's/^/  stderr: /' err.txt
        return 1
    fi
    ok
}
has() { grep -q -- "$1" "$2"; }
row() { grep -q -- "^$1 *$2 " out.txt; }  # a text table row starting FILE DECISION

# Recordings: 8000 Hz mono unless asked otherwise; sox without dither, so
# that every run scores the same samples (dither noise alone moves a
# speaker's normalised score by up to 0.1).
say() {  # VOICE TEXT FILE [RATE CHANNELS]
    espeak-ng -v "$1" -s 160 -w raw.wav "$2" && sox -R -D raw.wav -r "${4:-8000}" -c "${5:-1}" -b 16 "$3" 2>/dev/null
}
E="The quick brown fox jumps over the lazy dog while the farmer walks to the market with seven baskets of apples.
A gentle rain fell on the quiet village as children ran home from school.
Numbers like twenty three and forty eight were written on the old blackboard."
X="Please call the office tomorrow morning before nine and ask for the report about the river bridge.
The orange cat slept beside the warm kitchen window all afternoon."
for v in m1 f3 m7 m4 f4; do
    say "en+$v" "$E $E" "$v-enroll.wav"
    say "en+$v" "$X" "$v-test.wav"
done
say en+f1 "$E $E" f1-enroll44.wav 44100 2
say en+f1 "$X" f1-test44.wav 44100 2
say en+whisper "$X" stranger.wav
say en+klatt6 "$X" stranger2.wav
sox -n -r 8000 -c 1 -b 16 short.wav synth 0.05 sine 300 2>/dev/null
head -c 3000 /dev/urandom >garbage.wav
: >empty.wav

# Help and usage.
run 0 --help && check "commands listed" has "identify" out.txt
for c in enroll identify verify list remove calibrate eval; do
    run 0 "$c" --help && check "$c --help" has "usage: tarvex $c" out.txt
done
run 1 frobnicate
run 1 identify
run 1 identify db/voices.db m1-test.wav --format xml

# A name the database cannot hold is refused before anything is written.
mkdir -p db
run 1 enroll db/voices.db "Smith, John" m1-enroll.wav && check "comma refused, no database" test ! -e db/voices.db
run 1 enroll db/voices.db "$(printf 'two\nlines')" m1-enroll.wav && check "line break refused" test ! -e db/voices.db
check "no model written" test -z "$(ls db)"

# Nothing usable: no database is created.
run 2 enroll db/voices.db ghost missing.wav garbage.wav
check "missing file named" has "missing.wav" err.txt
check "unreadable file named" has "garbage.wav" err.txt
check "no database from bad files" test ! -e db/voices.db

# Enrollment; one batch with a bad file still enrolls from the good one.
run 0 enroll db/voices.db m1 m1-enroll.wav && check "enroll output" has "m1.mod" out.txt
run 2 enroll db/voices.db f3 f3-enroll.wav missing.wav
check "bad file of a batch named" has "missing.wav" err.txt
check "speaker of that batch enrolled" grep -q ",f3," db/voices.db
run 0 enroll db/voices.db f1 f1-enroll44.wav
for v in m7 m4 f4; do run 0 enroll db/voices.db "$v" "$v-enroll.wav" --format csv; done
check "csv enroll" grep -q "^f4,6,f4.mod,robust,1," out.txt
run 2 enroll db/voices.db m1 m1-enroll.wav && check "duplicate name" has "already enrolled" err.txt
run 2 enroll db/voices.db old m1-enroll.wav --profile classic && check "mixed profile refused" has "cannot join" err.txt
run 2 enroll db/voices.db tiny short.wav && check "too short to enroll" has "too little speech" err.txt
check "every record has its model" bash -c 'cut -d, -f3 db/voices.db | while read -r m; do test -f "db/$m" || exit 1; done'
check "records readable as classic records" bash -c '[ "$(wc -l <db/voices.db)" -eq 5 ] && head -1 db/voices.db | grep -q "^1,m1,m1.mod,robust$"'
check "calibration file" grep -q "^#tarvex-calibration 1" db/voices.db.cal

run 0 list db/voices.db && check "list" grep -Eq "^ *6 +f4 +f4.mod +present +robust" out.txt && check "list thresholds" has "thresholds on the background cohort's scale, for 4 s of speech: identify -0.[0-9]* (default), verify -0.[0-9]* (default)" out.txt
run 0 list db/voices.db --format csv && check "list csv" has "^id,name,model,model_file,profile$" out.txt

# Identification: enrolled voices named (one at 44.1 kHz stereo), strangers
# unknown. The threshold is set here so that the decisions do not hang on
# the measured default, which follows the profile; the default must keep
# the far strangers out all the same. Six robust speakers with plain models
# are judged on both codebooks' background cohort frame scale (decibels
# closer, frame by frame, than the closest cohort voices, summed over the
# two codebooks); no stranger's voice is a cohort voice.
run 0 identify db/voices.db m1-test.wav f1-test44.wav f3-test.wav stranger.wav stranger2.wav --top 2 --threshold -0.15
check "m1 named" row m1-test.wav m1
check "44.1 kHz stereo named" row f1-test44.wav f1
check "f3 named" row f3-test.wav f3
check "stranger unknown" row stranger.wav unknown
check "second stranger unknown" row stranger2.wav unknown
check "two ranks per file" test "$(grep -c '^m1-test.wav ' out.txt)" -eq 2
run 0 identify db/voices.db stranger.wav stranger2.wav
check "strangers unknown at the default threshold" test "$(grep -c ' unknown ' out.txt)" -eq 2
# (Accepted as the closest speaker, whoever that is: the decision is rank 1's.)
run 0 identify db/voices.db stranger.wav --threshold 100 &&
    check "threshold override" awk 'NR == 2 { ok = $2 == $6 && $2 != "unknown" } END { exit !ok }' out.txt
run 0 identify db/voices.db m1-test.wav --format json --threshold -0.15
check "json" has '"decision": "m1"' out.txt
# A batch goes on past bad files and names each of them.
run 2 identify db/voices.db missing.wav garbage.wav empty.wav short.wav m1-test.wav --threshold -0.15
check "batch goes on" row m1-test.wav m1
for f in missing.wav garbage.wav empty.wav; do check "error names $f" has "tarvex: $f: " err.txt; done
check "too short named" has "short.wav: too short to score" err.txt
run 2 identify db/none.db m1-test.wav && check "missing database named" has "db/none.db" err.txt

# Verification.
run 0 verify db/voices.db m1 m1-test.wav stranger.wav --format csv --threshold -0.15
check "claim accepted" grep -q "^m1-test.wav,m1,accept," out.txt
check "stranger rejected" grep -q "^stranger.wav,m1,reject," out.txt
run 2 verify db/voices.db nobody m1-test.wav && check "unknown claim" has "no speaker named nobody" err.txt

# Labelled trials: recordings whose speaker is known move the cohort
# scale's thresholds by their shift, and --clear drops them.
run 0 identify db/voices.db m1-test.wav --format csv && cut -d, -f4 out.txt >threshold-before.txt
run 0 calibrate db/voices.db --speaker m1 m1-test.wav --format csv
check "target trial row" grep -Eq "^m1-test.wav,m1,-?[0-9.]+,[0-9.]+,1,0,0.000$" out.txt
run 0 calibrate db/voices.db --unknown stranger.wav stranger2.wav --format csv
check "unknown trial rows" grep -Eq "^stranger2.wav,unknown,-?[0-9.]+,[0-9.]+,1,2,-?[0-9.]+$" out.txt
check "trials in the calibration file" grep -q "^labelled,target,.*,m1$" db/voices.db.cal
run 0 identify db/voices.db m1-test.wav --format csv && cut -d, -f4 out.txt >threshold-after.txt
check "threshold moved" bash -c '! cmp -s threshold-before.txt threshold-after.txt'
run 0 list db/voices.db && check "list: moved thresholds" has "identify -\?[0-9.]* (moved by labelled trials), verify" out.txt
run 1 calibrate db/voices.db m1-test.wav && check "label asked for" has "--speaker NAME or --unknown" err.txt
run 1 calibrate db/voices.db --speaker m1 --unknown m1-test.wav
run 1 calibrate db/voices.db
run 2 calibrate db/voices.db --speaker nobody m1-test.wav && check "calibrate: unknown speaker" has "no speaker named nobody" err.txt
run 2 calibrate db/voices.db --unknown missing.wav short.wav
check "calibrate: missing file named" has "missing.wav" err.txt
check "calibrate: too short named" has "short.wav: too short to score" err.txt
run 0 calibrate db/voices.db --clear --format csv && check "cleared row" grep -q "^,cleared,,,0,0,0.000$" out.txt
check "trials cleared" bash -c '! grep -q "^labelled," db/voices.db.cal'
run 0 identify db/voices.db m1-test.wav --format csv && cut -d, -f4 out.txt >threshold-cleared.txt
check "threshold back" cmp -s threshold-before.txt threshold-cleared.txt

# Removal.
run 0 remove db/voices.db m4 && check "model kept" test -f db/m4.mod
check "record gone" bash -c '! grep -q ",m4," db/voices.db'
run 0 remove db/voices.db f4 --delete-model && check "model deleted" test ! -e db/f4.mod
run 2 remove db/voices.db f4 && check "removing twice" has "no speaker named f4" err.txt
check "calibration forgets" bash -c '! grep -q ",f4$" db/voices.db.cal'

# A file that is not a speaker database is refused by the rule the
# application uses, and nothing of it is listed.
printf 'milk,eggs,bread\nbutter and cheese\n' >notes.txt
run 2 list notes.txt && check "text file refused" has "notes.txt: not a speaker database: record 1 does not start with a speaker ID" err.txt
check "text file untouched" test "$(cat notes.txt)" = "$(printf 'milk,eggs,bread\nbutter and cheese')"

# A full disk: enroll and remove exit 2 with the system's reason, and the
# database file stays as it was. Needs a private tmpfs mount (root with the
# right to mount); skipped elsewhere.
if unshare -m true 2>/dev/null; then
    mkdir -p full
    # shellcheck disable=SC2016  # expanded by the inner shell
    unshare -m bash -c '
        tarvex=$1
        mount -t tmpfs -o size=512k tmpfs full || exit 77
        "$tarvex" enroll full/v.db m1 m1-enroll.wav >/dev/null 2>&1 || exit 3
        "$tarvex" enroll full/v.db f3 f3-enroll.wav >/dev/null 2>&1 || exit 3
        cp full/v.db before.db
        dd if=/dev/zero of=full/filler bs=4k 2>/dev/null
        "$tarvex" enroll full/v.db m7 m7-enroll.wav >full-out.txt 2>full-err.txt
        echo "enroll $?" >full-status.txt
        cmp -s before.db full/v.db && echo "enroll kept" >>full-status.txt
        rm -f full/filler
        # Room for a model but not for the database: fill again, then free
        # exactly nothing for the record file.
        dd if=/dev/zero of=full/filler bs=1k 2>/dev/null
        "$tarvex" remove full/v.db f3 >>full-out.txt 2>>full-err.txt
        echo "remove $?" >>full-status.txt
        cmp -s before.db full/v.db && echo "remove kept" >>full-status.txt
        exit 0' _ "$tarvex"
    status=$?
    if [ "$status" -eq 77 ]; then
        echo "SKIP: full-disk checks (no tmpfs mount here)"
    else
        check "full disk: inner script ran" test "$status" -eq 0
        check "full disk: enroll exits 2" grep -q "^enroll 2$" full-status.txt
        check "full disk: remove exits 2" grep -q "^remove 2$" full-status.txt
        check "full disk: database kept by enroll" grep -q "^enroll kept$" full-status.txt
        check "full disk: database kept by remove" grep -q "^remove kept$" full-status.txt
        check "full disk: reason given" grep -q "No space left on device" full-err.txt
    fi
fi

# A model file that went missing is named.
mv db/m7.mod db/m7.away
run 2 identify db/voices.db m1-test.wav && check "missing model named" has "m7.mod" err.txt
mv db/m7.away db/m7.mod

# Evaluation with verification figures, the open-set form and a DET plot.
{
    echo "speaker,role,clip,path,seconds"
    for v in m1 f3 m7 m4 f4; do
        echo "$v,enroll,enroll.clean,$v-enroll.wav,30"
        echo "$v,test,5s_1.clean,$v-test.wav,5"
    done
    echo "f1,enroll,enroll.clean,f1-enroll44.wav,30"
    echo "f1,test,5s_1.clean,f1-test44.wav,5"
} >manifest.csv
run 0 eval manifest.csv --format csv
check "eval columns" has "^condition,length,correct,total,percent$" out.txt
run 0 eval manifest.csv --plot det.png --format csv
check "eval verification columns" has "^condition,length,correct,total,percent,eer,min_dcf$" out.txt
check "png written" bash -c 'head -c 4 det.png | grep -q PNG'
run 0 eval manifest.csv --open-set --plot det.svg
check "open-set columns" has "named *unknown *threshold" out.txt
check "svg written" grep -q "<svg" det.svg
# Three enrolled: each test judged at its own threshold on the cohort's scale,
# of both codebooks (the speakers have plain models): -0.36 to -0.65, three
# quarters of the way from the verify threshold (-0.13 to -0.35) to the
# identify one.
run 0 eval manifest.csv --open-set --format csv && check "open-set thresholds of the cohort" grep -Eq "^clean,5s,.*,-0\.[3-6][0-9]{2}$" out.txt
run 1 eval manifest.csv --plot det.gif && check "plot format named" has "det.gif" err.txt
run 1 eval manifest.csv --open-set --threshold nan && check "threshold not a number" has "needs a number" err.txt

echo "$passed passed, $failures failed"
if [ "$failures" -eq 0 ]; then
    cd / && rm -rf "$work"
    exit 0
fi
exit 1
