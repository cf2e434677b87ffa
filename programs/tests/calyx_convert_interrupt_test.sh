#!/bin/bash
# Stops calyx-convert while it writes a big generated run, into each output
# format: SIGINT, SIGTERM and SIGHUP leave nothing in the output folder and
# end the program by that signal; after SIGKILL, which cannot be caught, the
# next run writing into the folder removes whatever the killed one left.
# Also: make_demo_run --help prints its usage and writes no file.
# Arguments: calyx-convert, make_demo_run.
set -u
set -m # background jobs in their own process groups, which take SIGINT
convert=$1
make_run=$2
failures=0

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp" || exit 1

# make_demo_run: --help is not a file name.
"$make_run" --help >help.txt 2>&1 || fail "make_demo_run --help: status $?"
grep -q '^Usage: make_demo_run' help.txt || fail "make_demo_run --help: $(cat help.txt)"
"$make_run" --bogus >err.txt 2>&1 && fail "make_demo_run --bogus succeeded"
grep -q "unknown option '--bogus'" err.txt || fail "make_demo_run --bogus: $(cat err.txt)"
[[ ! -e --help && ! -e --bogus ]] || fail "make_demo_run wrote a file named after an option"

# A run big enough that a conversion takes a while (some 37 MB of mzML).
mkdir in out
"$make_run" in/big.mzML 1500 1500 >/dev/null || { echo "cannot make the run" >&2; exit 1; }
printf 'BEGIN IONS\nTITLE=a\nPEPMASS=500.25\nCHARGE=2+\n100 1\nEND IONS\n' >in/small.mgf

# wait_writing PID: waits until the program has a file open in out/ or has
# put something there (at most 20 s).
wait_writing() {
    local i
    for ((i = 0; i < 400; i++)); do
        [[ -n $(ls -A out) ]] && return 0
        ls -l "/proc/$1/fd" 2>/dev/null | grep -q "$tmp/out" && return 0
        kill -0 "$1" 2>/dev/null || return 0
        sleep 0.05
    done
}

# stop SIGNAL OUT: converts the big run to out/OUT, sends SIGNAL while it
# writes; the program must end by that signal.
stop() {
    local signal=$1 out=$2
    "$convert" in/big.mzML "out/$out" >stdout.txt 2>stderr.txt &
    local pid=$!
    wait_writing "$pid"
    kill -s "$signal" "$pid"
    { wait "$pid"; } 2>/dev/null
    local status=$?
    local want=$((128 + $(kill -l "$signal")))
    [[ $status == "$want" ]] ||
        fail "$signal to writing $out: status $status, expected $want ($(cat stderr.txt))"
}

for out in big.mzML big.mzML.gz big.mgf big.mgf.gz big.dta; do
    for signal in TERM INT HUP; do
        stop "$signal" "$out"
        [[ -z $(ls -A out) ]] || fail "$signal to writing $out left: $(ls -A out | tr '\n' ' ')"
        [[ $(cat stderr.txt) == "calyx-convert: stopped by SIG$signal; 'out/$out' not written" ]] ||
            fail "$signal to writing $out: $(cat stderr.txt)"
        rm -rf out/..?* out/.[!.]* out/*
    done
    # SIGKILL: whatever is left goes with the next run into the folder.
    stop KILL "$out"
    "$convert" in/small.mgf out/small.mgf >/dev/null 2>stderr.txt ||
        fail "conversion after a killed one: $(cat stderr.txt)"
    [[ $(ls -A out) == small.mgf ]] || fail "left after KILL to writing $out: $(ls -A out | tr '\n' ' ')"
    rm -rf out/..?* out/.[!.]* out/*
done

# A signal the caller ignores (SIGHUP under nohup) stays ignored.
(
    trap '' HUP
    exec "$convert" in/big.mzML out/nohup.mgf >/dev/null 2>stderr.txt
) &
pid=$!
wait_writing "$pid"
kill -s HUP "$pid"
wait "$pid" || fail "SIGHUP, ignored by the caller, stopped the conversion: $(cat stderr.txt)"
[[ $(grep -c '^END IONS' out/nohup.mgf) == 1125 ]] || fail "nohup.mgf incomplete"
rm -f out/nohup.mgf

# A running conversion's temporaries are not taken for leftovers: two at once.
"$convert" in/big.mzML out/one.mzML.gz >/dev/null 2>stderr.txt &
first=$!
wait_writing "$first"
"$convert" in/small.mgf out/two.mzML >/dev/null 2>>stderr.txt || fail "second conversion"
wait "$first" || fail "first conversion, beside a second one: $(cat stderr.txt)"
[[ $(ls -A out | tr '\n' ' ') == "one.mzML.gz two.mzML " ]] || fail "two at once: $(ls -A out)"

((failures == 0)) || { echo "$failures failure(s)" >&2; exit 1; }
echo "all passed"
