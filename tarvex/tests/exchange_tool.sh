#!/usr/bin/env bash
# The tool's files across systems: voices enrolled by the Windows build of
# `tarvex` (under Wine) are identified by the Linux build, and the reverse,
# on recordings made with espeak-ng and sox. Also the Windows build's help
# and its answer to --plot, which it is built without.
#   exchange_tool.sh WORKDIR LINUX_TARVEX WINE_LOADER TARVEX_EXE
# The last line printed sums up what passed.
set -u
work=$1
linux=$2
loader=$3
exe=$4
rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 1

if ! command -v espeak-ng >/dev/null || ! command -v sox >/dev/null; then
    echo "not run: espeak-ng and sox make its recordings"
    exit 0
fi

failures=0 passed=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# run SYSTEM EXPECTED_EXIT ARGS...: stdout in out.txt (line ends as LF),
# stderr in err.txt.
run() {
    local system=$1 expected=$2
    shift 2
    if [ "$system" = windows ]; then
        # A lost connection to Wine's server is Wine's fault, not the
        # program's: such a run is made again (twice at most).
        local attempt rc
        for attempt in 1 2 3; do
            "$loader" "$exe" "$@" >out.raw 2>err.raw
            rc=$?
            [ "$rc" -ne 0 ] && grep -q '^wine client error' err.raw || break
        done
    else
        "$linux" "$@" >out.raw 2>err.raw
        local rc=$?
    fi
    tr -d '\r' <out.raw >out.txt
    tr -d '\r' <err.raw >err.txt
    if [ "$rc" -ne "$expected" ]; then
        fail "$system: tarvex $* exited $rc, expected $expected"
        sed 's/^/  stderr: /' err.txt
        return 1
    fi
    passed=$((passed + 1))
}
check() {  # NAME COMMAND...
    local name=$1
    shift
    if "$@"; then passed=$((passed + 1)); else fail "$name"; fi
}

say() {  # VOICE TEXT FILE
    espeak-ng -v "$1" -s 160 -w raw.wav "$2" && sox -R raw.wav -r 8000 -c 1 -b 16 "$3" 2>/dev/null
}
E="The quick brown fox jumps over the lazy dog while the farmer walks to the market with seven baskets of apples.
A gentle rain fell on the quiet village as children ran home from school."
X="Please call the office tomorrow morning before nine and ask for the report about the river bridge."
voices=(m1 f3 m7)
for v in "${voices[@]}"; do
    say "en+$v" "$E $E" "$v-enroll.wav"
    say "en+$v" "$X" "$v-test.wav"
done

run windows 0 --help && check "help lists the commands" grep -q identify out.txt
run windows 0 eval --help && check "eval help says plots are not available" grep -q "not available in this build" out.txt
run windows 1 eval manifest.csv --plot det.png && check "--plot refused" grep -q "not available in this build" err.txt

# writer reader: the writer enrolls every voice into its own folder, the
# reader names each test recording.
exchange() {
    local writer=$1 reader=$2 db=$1-db/voices.db
    mkdir -p "$writer-db"
    for v in "${voices[@]}"; do run "$writer" 0 enroll "$db" "$v" "$v-enroll.wav"; done
    if [ "$writer" = windows ]; then
        check "database written with CR LF" grep -q $'\r$' "$db"
    fi
    run "$reader" 0 identify "$db" m1-test.wav f3-test.wav m7-test.wav --threshold -0.3 || return
    sed "s/^/  $reader: /" out.txt
    cp out.txt "identify-$writer-$reader.txt"
    # The closest speaker (the open-set decision of three speakers, on the
    # background cohort's scale, is a matter of the threshold here).
    for v in "${voices[@]}"; do
        check "$v enrolled on $writer, closest on $reader" \
            awk -v f="$v-test.wav" -v s="$v" '$1 == f && $5 == 1 && $6 == s { found = 1 } END { exit !found }' out.txt
    done
    run "$reader" 0 list "$db" && check "$reader lists $writer's speakers" test "$(grep -c present out.txt)" -eq 3
}
exchange windows linux
exchange linux windows
# The same decisions and ranks, and scores within a millionth of their size.
same_scores() {
    paste -d '\n' identify-windows-linux.txt identify-linux-windows.txt | awk '
        NR % 2 == 1 { n = split($0, a); next }
        { m = split($0, b); if (m != n) bad = 1
          for (i = 1; i <= n; ++i) {
              if (a[i] == b[i]) continue
              d = a[i] - b[i]; if (d < 0) d = -d
              s = a[i] < 0 ? -a[i] : a[i]
              if (a[i] !~ /^-?[0-9.]+$/ || d > 1e-6 * s + 2e-3) bad = 1
          } }
        END { exit bad }'
}
check "the same scores whichever system enrolled and which identified" same_scores

if [ "$failures" -gt 0 ]; then
    echo "$failures failed, $passed passed"
    exit 1
fi
echo "$passed checks passed: voices enrolled on Windows identified on Linux and the reverse"
