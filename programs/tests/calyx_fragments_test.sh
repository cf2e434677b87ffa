#!/bin/bash
# Runs calyx-fragments as a user would and checks its table, its statuses and
# its one-line errors. Arguments: the program and an annotated mzML file (one
# spectrum of PEPTIDE's b and y ions at charges 1 and 2, with losses, each
# peak 3 ppm above its ion, and one peak no ion explains).
#
# Reference m/z by hand from NIST's atomic masses (H 1.00782503207, C 12,
# N 14.0030740048, O 15.99491461956) and the CODATA 2018 proton mass:
# PEPTIDE b2 227.102633, y1 148.060434, y3 (IDE) 376.171441, [M+2H]2+
# 400.687258; PEM[Oxidation]TIDE y5 (M[Oxidation]TIDE) 624.254519.
set -u
program=$1
annotated=$2
failures=0

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# expect_status STATUS ARGS...: runs the program, keeps stdout and stderr.
expect_status() {
    local want=$1
    shift
    "$program" "$@" >"$tmp/out" 2>"$tmp/err"
    local got=$?
    [[ $got == "$want" ]] || fail "'$*': status $got, expected $want ($(cat "$tmp/err"))"
}

# expect_mz ION CHARGE MZ: the table in $tmp/out has that ion within 2e-6.
expect_mz() {
    awk -F'\t' -v ion="$1" -v z="$2" -v mz="$3" '
        $1 == ion && $2 == z && $3 == "" { found = 1; d = $4 - mz; if (d < 0) d = -d; ok = d < 2e-6 }
        END { exit !(found && ok) }' "$tmp/out" || fail "ion $1 charge $2: expected m/z $3"
}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The table: header, one line per ion, charges 1 to --charge.
expect_status 0 --ions by --charge 2 PEPTIDE
[[ $(head -n 1 "$tmp/out") == $'ion\tcharge\tloss\tmz\tannotation' ]] || fail "header: $(head -n 1 "$tmp/out")"
[[ $(wc -l <"$tmp/out") == 25 ]] || fail "expected 24 ions, got $(($(wc -l <"$tmp/out") - 1))"
expect_mz b2 1 227.102633
expect_mz y1 1 148.060434
expect_mz y3 1 376.171441
expect_mz y3 2 188.589359
grep -q $'^b2\t2\t\t[0-9.]*\tb2^2$' "$tmp/out" || fail "b2 at charge 2 not annotated b2^2"

# Default series abcxyz, charge 1; the charge suffix sets the default.
expect_status 0 PEPTIDE
[[ $(cut -f1 "$tmp/out" | sed -n '2p;$p' | tr '\n' ' ') == "a1 z6 " ]] || fail "series order"
[[ $(wc -l <"$tmp/out") == 37 ]] || fail "expected 36 ions for abcxyz at charge 1"
expect_status 0 --ions y 'PEM[Oxidation]TIDE/2'
expect_mz y5 1 624.254519
[[ $(cut -f2 "$tmp/out" | sort -u | tr '\n' ' ') == "1 2 charge " ]] || fail "charges 1 and 2 from /2"

# Numbers read back exactly: shortest round-trip text, no fixed padding.
expect_status 0 --ions b PEPTIDE
awk -F'\t' 'NR > 1 && $4 ~ /0$/ && $4 ~ /\./ { exit 1 }' "$tmp/out" || fail "trailing zeros in m/z"

# Losses on request.
expect_status 0 --ions b --losses 'GAS[Phospho]GK'
grep -q $'^b3\t1\tH3PO4\t' "$tmp/out" || fail "b3 less phosphoric acid"

# The precursor alone.
expect_status 0 --precursor --charge 2 PEPTIDE
awk -v mz=400.687258 '{ d = $1 - mz; if (d < 0) d = -d; exit !(NR == 1 && d < 2e-6) }' "$tmp/out" || fail "precursor m/z: $(cat "$tmp/out")"
expect_status 0 --precursor PEPTIDE/2
awk -v mz=400.687258 '{ d = $1 - mz; if (d < 0) d = -d; exit !(d < 2e-6) }' "$tmp/out" || fail "precursor from /2"

expect_status 0 --help
grep -q "^Usage: calyx-fragments" "$tmp/out" || fail "--help"

# Matching a spectrum: one line per match by peak, every peak 3 ppm above its ion.
expect_status 0 --match "$annotated" --ions by --losses --charge 2 PEPTIDE
[[ $(head -n 1 "$tmp/out") == $'peak\tpeak_mz\tintensity\tion\tcharge\tloss\tmz\terror\tannotation' ]] ||
    fail "match header: $(head -n 1 "$tmp/out")"
[[ $(wc -l <"$tmp/out") == 17 ]] || fail "expected 16 matches, got $(($(wc -l <"$tmp/out") - 1))"
awk -F'\t' 'NR > 1 { d = $8 - 3; if (d < 0) d = -d; if (d > 1e-6 || $9 !~ /\/3\.0ppm$/) exit 1;
                      if (NR > 2 && $1 < last) exit 1; last = $1 }' "$tmp/out" ||
    fail "matches not 3 ppm off or not by peak"
grep -q $'^0\t[0-9.]*\t124\ty1\t2\t\t[0-9.]*\t[0-9.]*\ty1^2/3.0ppm$' "$tmp/out" || fail "y1 at charge 2 on peak 0"
expect_status 0 --match="$annotated" --ions by --losses --charge 2 --tolerance 2ppm PEPTIDE
[[ $(wc -l <"$tmp/out") == 1 ]] || fail "2 ppm: expected no match"
expect_status 0 --match "$annotated" --ions by --losses --charge 2 --most-intense --summary PEPTIDE
[[ $(cat "$tmp/out") == $'what\tvalue\nmatched b 1\t5\nmatched b 2\t3\nmatched y 1\t4\nmatched y 2\t4\nexplained intensity\t0.99644128113879\ncleavages covered\t6/6\nlongest covered run\t6' ]] ||
    fail "summary: $(cat "$tmp/out")"

# Errors: one line, the program's name, status 1 for the peptidoform, 2 for options.
check_error() {
    local status=$1 message=$2
    shift 2
    expect_status "$status" "$@"
    [[ $(cat "$tmp/err") == "calyx-fragments: $message" ]] || fail "'$*': stderr '$(cat "$tmp/err")'"
    [[ ! -s "$tmp/out" ]] || fail "'$*': output on error"
}
check_error 1 "peptidoform 'PEM[Oxidatoin]TIDE': unknown modification 'Oxidatoin' at position 4; did you mean 'Oxidation'?" 'PEM[Oxidatoin]TIDE'
check_error 1 "peptidoform 'PEPT[Phospho': unclosed '[' at position 5: expected ']' before the end" 'PEPT[Phospho'
check_error 1 "peptidoform 'PEPJTIDE': 'J' at position 4 is not a residue" PEPJTIDE
check_error 1 "negative charges are not supported (peptidoform 'PEPTIDE/-2')" PEPTIDE/-2
check_error 1 "charge 101 is above the maximum 100 (peptidoform 'PEPTIDE/101')" PEPTIDE/101
check_error 2 "--charge expects a whole number from 1 to 100, not '0'" --charge 0 PEPTIDE
check_error 2 "--charge expects a whole number from 1 to 100, not '2x'" --charge=2x PEPTIDE
check_error 2 "--ions: unknown ion series 'q' (expected letters among abcxyz)" --ions bq PEPTIDE
check_error 2 "unknown option '--frobnicate' (see --help)" --frobnicate PEPTIDE
check_error 2 "missing PEPTIDOFORM (see --help)"
check_error 2 "--charge needs a value" PEPTIDE --charge
check_error 1 "$annotated: there is no spectrum 1 (positions count from 0)" --match "$annotated" --spectrum 1 PEPTIDE
check_error 1 "$tmp/none.mgf: file not found" --match "$tmp/none.mgf" PEPTIDE
check_error 2 "'peaks.txt': unknown file extension (expected .mzML, .mzML.gz, .mgf, .mgf.gz or .dta)" --match peaks.txt PEPTIDE
check_error 2 "tolerance '20' needs a unit: ppm or Da" --match "$annotated" --tolerance 20 PEPTIDE
check_error 2 "--spectrum expects a position from 0, not '-1'" --match "$annotated" --spectrum -1 PEPTIDE
check_error 2 "--summary and --most-intense go with --match FILE" --summary PEPTIDE

if ((failures > 0)); then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "calyx-fragments: all checks passed"
