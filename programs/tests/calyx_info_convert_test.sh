#!/bin/bash
# Runs calyx-info and calyx-convert as a user would: summaries and tables of
# mzML, MGF and DTA files, conversions between them, statuses and one-line
# errors, and that a failed write leaves nothing behind.
# Arguments: calyx-info, calyx-convert, the tiny mzML test file.
#
# The tiny mzML file holds scan=19 (MS1, 5.8905 min, 15 peaks), scan=20
# (MS2, 5.9905 min, precursor 445.34 charge 2, 10 peaks m/z 0 to 18), scan=21
# (MS1, no time, no peaks) and a fourth MS1 spectrum at 42.05 s, and two
# chromatograms.
set -u
info=$1
convert=$2
mzml=$3
failures=0

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# run STATUS PROGRAM ARGS...: runs the program, keeps stdout and stderr.
run() {
    local want=$1
    shift
    "$@" >"$tmp/out" 2>"$tmp/err"
    local got=$?
    [[ $got == "$want" ]] || fail "'$*': status $got, expected $want ($(cat "$tmp/err"))"
}

# expect_error PATTERN: stderr is one line, starts with the program's name
# and matches the pattern (a file name, say).
expect_error() {
    [[ $(wc -l <"$tmp/err") == 1 ]] || fail "expected one error line, got: $(cat "$tmp/err")"
    grep -q "^calyx-[a-z]*: .*$1" "$tmp/err" || fail "error '$(cat "$tmp/err")' lacks '$1'"
}

expect_out() {
    grep -qxF -- "$1" "$tmp/out" || fail "expected line '$1' in: $(cat "$tmp/out")"
}

tmp=$(mktemp -d)
trap 'chmod -R u+w "$tmp"; rm -rf "$tmp"' EXIT
tab=$'\t'

# Summary of the tiny mzML file.
run 0 "$info" "$mzml"
expect_out "format: mzML"
expect_out "spectra: 4"
expect_out "  MS1: 3"
expect_out "  MS2: 1"
expect_out "retention time (s): 42.05 to 359.43"
expect_out "m/z: 0 to 18"
expect_out "chromatograms: 2"

# Its table: every column of every spectrum, rt in seconds.
run 0 "$info" --spectra "$mzml"
cat >"$tmp/want" <<TABLE
index${tab}id${tab}ms_level${tab}rt${tab}precursor_mz${tab}charge${tab}peaks${tab}mz_min${tab}mz_max${tab}tic
0${tab}scan=19${tab}1${tab}353.43${tab}${tab}${tab}15${tab}0${tab}14${tab}120
1${tab}scan=20${tab}2${tab}359.43${tab}445.34${tab}2${tab}10${tab}0${tab}18${tab}110
2${tab}scan=21${tab}1${tab}${tab}${tab}${tab}0${tab}${tab}${tab}0
3${tab}sample=1 period=1 cycle=22 experiment=1${tab}1${tab}42.05${tab}${tab}${tab}15${tab}0${tab}14${tab}120
TABLE
diff "$tmp/want" "$tmp/out" >&2 || fail "table of the tiny mzML file"

# An MGF file: titles as ids, levels, shortest round-trip numbers.
cat >"$tmp/run.mgf" <<'MGF'
BEGIN IONS
TITLE=first one
PEPMASS=500.25 1000
CHARGE=2+
RTINSECONDS=12.5
100.5 10
200.25 20.5
END IONS
BEGIN IONS
TITLE=second
PEPMASS=600.125
MSLEVEL=3
150 0.1
END IONS
MGF
run 0 "$info" --spectra "$tmp/run.mgf"
cat >"$tmp/want" <<TABLE
index${tab}id${tab}ms_level${tab}rt${tab}precursor_mz${tab}charge${tab}peaks${tab}mz_min${tab}mz_max${tab}tic
0${tab}first one${tab}2${tab}12.5${tab}500.25${tab}2${tab}2${tab}100.5${tab}200.25${tab}30.5
1${tab}second${tab}3${tab}${tab}600.125${tab}${tab}1${tab}150${tab}150${tab}0.10000000149011612
TABLE
diff "$tmp/want" "$tmp/out" >&2 || fail "table of an MGF file"
run 0 "$info" "$tmp/run.mgf"
expect_out "format: MGF"
expect_out "  MS2: 1"
expect_out "  MS3: 1"
expect_out "retention time (s): 12.5 to 12.5"
expect_out "chromatograms: 0"

# A DTA file: (1021.4920 - p) / 2 + p with the proton mass p.
printf '1021.4920 2\n175.1190 1200.5\n262.1510 310\n' >"$tmp/scan.dta"
run 0 "$info" --spectra "$tmp/scan.dta"
# field N: the Nth column of the table's first spectrum line.
field() { awk -F'\t' -v n="$1" 'NR == 2 { print $n }' "$tmp/out"; }
line=$(sed -n 2p "$tmp/out")
[[ $(field 1)/$(field 2)/$(field 3)/$(field 4)/$(field 6)/$(field 7)/$(field 8)/$(field 9)/$(field 10) == \
    0/scan.dta/2//2/2/175.119/262.151/1510.5 ]] || fail "DTA table line: $line"
awk -v m="$(field 5)" 'BEGIN { d = m - 511.24964; exit !(d < 1e-5 && d > -1e-5) }' ||
    fail "DTA precursor m/z in: $line, expected 511.24964"
run 0 "$info" "$tmp/scan.dta"
expect_out "format: DTA"
expect_out "  MS2: 1"

# mzML to MGF: MS1 spectra are left out and counted.
run 0 "$convert" "$mzml" "$tmp/tiny.mgf"
expect_out "$tmp/tiny.mgf: 1 spectrum written, 3 spectra of MS level 1 left out"
grep -q "left out of '$tmp/tiny.mgf', not being MGF keys: 'base peak intensity' (1), .*'total ion current' (1)$" "$tmp/err" ||
    fail "mzML terms left out of MGF not listed: $(cat "$tmp/err")"
run 0 "$info" --spectra "$tmp/tiny.mgf"
[[ $(sed -n 2p "$tmp/out") == "0${tab}scan=20${tab}2${tab}359.43${tab}445.34${tab}2${tab}10${tab}0${tab}18${tab}110" ]] ||
    fail "MGF from mzML: $(sed -n 2p "$tmp/out")"
# Only keys search engines read, the scan number among them.
[[ $(grep '=' "$tmp/tiny.mgf" | tr '\n' ' ') == "TITLE=scan=20 PEPMASS=445.34 120053 CHARGE=2+ RTINSECONDS=359.43 SCANS=20 polarity=positive " ]] ||
    fail "MGF keys from mzML: $(grep '=' "$tmp/tiny.mgf" | tr '\n' ' ')"

# An existing output, file or non-empty folder, is replaced only with --force.
cp "$tmp/tiny.mgf" "$tmp/before.mgf"
for out in tiny.mgf replaced.mzML.gz; do
    echo old >"$tmp/$out"
    run 3 "$convert" "$mzml" "$tmp/$out"
    expect_error "'$tmp/$out': exists (--force replaces it)"
    [[ $(cat "$tmp/$out") == old ]] || fail "$out replaced without --force"
    run 0 "$convert" --force "$mzml" "$tmp/$out"
done
cmp -s "$tmp/before.mgf" "$tmp/tiny.mgf" || fail "--force did not write tiny.mgf again"

# MGF to mzML to MGF gives the same file (titles kept as spectrum titles).
run 0 "$convert" "$tmp/run.mgf" "$tmp/a.mgf"
run 0 "$convert" "$tmp/a.mgf" "$tmp/a.mzML"
expect_out "$tmp/a.mzML: 2 spectra written"
run 0 "$convert" "$tmp/a.mzML" "$tmp/b.mgf"
cmp -s "$tmp/a.mgf" "$tmp/b.mgf" || fail "MGF -> mzML -> MGF differs: $(diff "$tmp/a.mgf" "$tmp/b.mgf")"
grep -qx 'TITLE=first one' "$tmp/b.mgf" || fail "title lost on the way through mzML"

# mzML to a DTA folder: one file per MS2 spectrum, named by index and id.
run 0 "$convert" "$mzml" "$tmp/tiny.dta"
expect_out "$tmp/tiny.dta: 1 spectrum written, 3 spectra of MS level 1 left out"
[[ $(ls "$tmp/tiny.dta") == 000001_scan_20.dta ]] || fail "DTA folder: $(ls "$tmp/tiny.dta")"
[[ $(ls -a "$tmp" | grep -c '^\.tiny') == 0 ]] || fail "temporary folder left: $(ls -a "$tmp")"
run 0 "$info" --spectra "$tmp/tiny.dta/000001_scan_20.dta"
[[ $(field 3)/$(field 6)/$(field 7)/$(field 10) == 2/2/10/110 ]] || fail "DTA written: $(sed -n 2p "$tmp/out")"
awk -v m="$(field 5)" 'BEGIN { d = m - 445.34; exit !(d < 1e-9 && d > -1e-9) }' ||
    fail "DTA precursor $(field 5)"
# A non-empty folder is replaced only with --force.
run 3 "$convert" "$mzml" "$tmp/tiny.dta"
expect_error "tiny.dta.*--force"
touch "$tmp/tiny.dta/other"
run 0 "$convert" --force "$mzml" "$tmp/tiny.dta"
[[ $(ls "$tmp/tiny.dta") == 000001_scan_20.dta ]] || fail "--force: $(ls "$tmp/tiny.dta")"
# A DTA folder reads back in name order, the other files in it ignored.
cp "$tmp/scan.dta" "$tmp/tiny.dta/000000_a.DTA"
touch "$tmp/tiny.dta/notes.txt"
run 0 "$info" --spectra "$tmp/tiny.dta"
[[ $(cut -f 1,2,3,7 "$tmp/out" | tail -n +2 | tr '\t\n' ', ') == "0,000000_a.DTA,2,2 1,000001_scan_20.dta,2,10 " ]] ||
    fail "DTA folder table: $(cat "$tmp/out")"
run 0 "$convert" "$tmp/tiny.dta" "$tmp/tiny2.mgf"
expect_out "$tmp/tiny2.mgf: 2 spectra written"

# What MGF and DTA cannot hold is left out and said, one line per kind: a
# further array of scan=20 (10 zero floats) and the two chromatograms.
awk '/<\/binaryDataArrayList>/ && ++n == 2 {
    print "<binaryDataArray encodedLength=\"56\"><cvParam cvRef=\"MS\" accession=\"MS:1000521\" name=\"32-bit float\" value=\"\"/><cvParam cvRef=\"MS\" accession=\"MS:1003006\" name=\"mean inverse reduced ion mobility array\" value=\"\"/><binary>AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==</binary></binaryDataArray>" }
    { print }' "$(dirname "$mzml")/tiny.pwiz.1.1.plain.mzML" >"$tmp/ims.mzML"
run 0 "$convert" "$tmp/ims.mzML" "$tmp/ims.mgf"
for said in "calyx-convert: $tmp/ims.mgf: left out 1 \"mean inverse reduced ion mobility array\" array (MGF holds only m/z, intensity and the peaks' charges)" \
    "calyx-convert: $tmp/ims.mgf: left out 2 chromatograms (MGF holds only spectra)"; do
    grep -qxF -- "$said" "$tmp/err" || fail "what MGF left out: expected '$said' in: $(cat "$tmp/err")"
done
grep -q "binary data type" "$tmp/ims.mgf" && fail "MGF holds mzML's binary data types"
# A peak annotation is left out as the two arrays mzML carries it as.
run 0 "$convert" "$(dirname "$mzml")/annotated.mzML" "$tmp/annotated.mgf"
for array in "mass error (ppm)" "mzPAF annotation"; do
    said="calyx-convert: $tmp/annotated.mgf: left out 1 \"$array\" array (MGF holds only m/z, intensity and the peaks' charges)"
    grep -qxF -- "$said" "$tmp/err" || fail "annotation left out of MGF: expected '$said' in: $(cat "$tmp/err")"
done
# Peak charges are what MGF holds and DTA does not.
printf 'BEGIN IONS\nPEPMASS=500\nCHARGE=2+\n100 10 2+\n101 5\nEND IONS\n' >"$tmp/charges.mgf"
run 0 "$convert" "$tmp/charges.mgf" "$tmp/charges2.mgf"
[[ -s $tmp/err ]] && fail "MGF to MGF left something out: $(cat "$tmp/err")"
run 0 "$convert" "$tmp/charges.mgf" "$tmp/charges.dta"
[[ $(cat "$tmp/err") == "calyx-convert: $tmp/charges.dta: left out 1 \"charge\" array (DTA holds only m/z and intensity)" ]] ||
    fail "what DTA left out: $(cat "$tmp/err")"
# An intensity that a 32-bit float cannot hold is refused, naming the line.
printf 'BEGIN IONS\nPEPMASS=500\n100 1e300\nEND IONS\n' >"$tmp/huge.mgf"
printf '1000 1\n100 1\n\n101 -1e300\n' >"$tmp/huge.dta"
for huge in huge.mgf huge.dta; do
    line=3
    [[ $huge == huge.dta ]] && line=4
    run 1 "$convert" "$tmp/$huge" "$tmp/x.mzML"
    expect_error "$huge: line $line: intensity -\?1e+300 is beyond the range of a 32-bit float"
    run 1 "$info" "$tmp/$huge"
    expect_error "$huge: line $line: intensity -\?1e+300 is beyond the range of a 32-bit float"
done

# mzML to gzip-compressed mzML, read back.
run 0 "$convert" "$mzml" "$tmp/tiny.mzML.gz"
gzip -t "$tmp/tiny.mzML.gz" || fail "not a gzip file"
run 0 "$info" --spectra "$tmp/tiny.mzML.gz"
"$info" --spectra "$mzml" | cmp -s - "$tmp/out" || fail "mzML.gz table differs from the original's"
run 0 "$info" "$tmp/tiny.mzML.gz"
expect_out "chromatograms: 2"
[[ $(ls -a "$tmp" | grep -c '^\.tiny') == 0 ]] || fail "temporary file left: $(ls -a "$tmp")"
# A run whose mzML spans many compression pieces (several MB): the same
# spectra come back, and the gzip file holds exactly the plain mzML.
awk 'BEGIN { for (i = 0; i < 3000; i++) {
    printf "BEGIN IONS\nTITLE=s%d\nPEPMASS=%d.5\nCHARGE=2+\n", i, 400 + i
    for (j = 1; j <= 5; j++) printf "%d.25 %d\n", 100 + 7 * j + i, j * i + 1
    print "END IONS" } }' >"$tmp/big.mgf"
run 0 "$convert" "$tmp/big.mgf" "$tmp/big.mzML.gz"
run 0 "$convert" "$tmp/big.mgf" "$tmp/big.mzML"
gzip -dc "$tmp/big.mzML.gz" | cmp -s - "$tmp/big.mzML" || fail "big.mzML.gz is not big.mzML compressed"
run 0 "$info" --spectra "$tmp/big.mzML.gz"
cut -f 1,3- "$tmp/out" >"$tmp/want"
"$info" --spectra "$tmp/big.mgf" | cut -f 1,3- | cmp -s - "$tmp/want" || fail "big.mzML.gz table"
[[ $(wc -l <"$tmp/want") == 3001 ]] || fail "big.mzML.gz: $(wc -l <"$tmp/want") lines"

# gzip-compressed MGF: written as the MGF compressed, read back as it, and
# converted on to mzML.
run 0 "$convert" "$tmp/big.mgf" "$tmp/big.mgf.gz"
expect_out "$tmp/big.mgf.gz: 3000 spectra written"
gzip -t "$tmp/big.mgf.gz" || fail "big.mgf.gz is not a gzip file"
run 0 "$convert" "$tmp/big.mgf" "$tmp/again.mgf"
gzip -dc "$tmp/big.mgf.gz" | cmp -s - "$tmp/again.mgf" || fail "big.mgf.gz is not the MGF compressed"
run 0 "$info" --spectra "$tmp/big.mgf.gz"
"$info" --spectra "$tmp/big.mgf" | cmp -s - "$tmp/out" || fail "big.mgf.gz table differs"
run 0 "$info" "$tmp/big.mgf.gz"
expect_out "format: MGF"
run 0 "$convert" "$tmp/big.mgf.gz" "$tmp/from_gz.mzML"
cmp -s "$tmp/from_gz.mzML" "$tmp/big.mzML" || fail "mzML from big.mgf.gz differs from that of big.mgf"
gzip -c "$tmp/run.mgf" >"$tmp/RUN.MGF.GZ"
run 0 "$convert" "$tmp/RUN.MGF.GZ" "$tmp/run_gz.mgf"
cmp -s "$tmp/run_gz.mgf" "$tmp/a.mgf" || fail "RUN.MGF.GZ converted differs"
head -c 300 "$tmp/big.mgf.gz" >"$tmp/cut.mgf.gz"
run 1 "$info" "$tmp/cut.mgf.gz"
expect_error "cut.mgf.gz: truncated gzip stream: ends at compressed byte"
[[ -z $(ls -A "$tmp" | grep '^\.') ]] || fail "temporary left: $(ls -A "$tmp" | grep '^\.')"

# Errors: one line naming the file, documented statuses.
for program in "$info" "$convert"; do
    run 2 "$program"
    expect_error "missing\|expected IN"
    run 2 "$program" --bogus "$mzml"
    expect_error "unknown option '--bogus'"
    run 0 "$program" --help
    grep -q "^Exit status" "$tmp/out" || fail "$program --help"
done
run 1 "$info" "$tmp/missing.mzML"
expect_error "missing.mzML"
run 1 "$convert" "$tmp/missing.mgf" "$tmp/x.mzML"
expect_error "missing.mgf"
printf 'BEGIN IONS\nPEPMASS=500\n100 abc\nEND IONS\n' >"$tmp/bad.mgf"
printf '<?xml version="1.0"?>\n<mzML><run><spectrumList count="1"><spectrum' >"$tmp/bad.mzML"
for bad in bad.mgf bad.mzML; do
    run 1 "$info" "$tmp/$bad"
    expect_error "$bad"
    run 1 "$convert" "$tmp/$bad" "$tmp/x.mzML"
    expect_error "$bad"
done
[[ ! -e $tmp/x.mzML ]] || fail "output written from a bad input"
# An input that repeats a spectrum's id converts to MGF; mzML, which holds
# each id once, is refused naming both spectra, and nothing is left.
sed -e 's/id="scan=20"/id="scan=19"/' -e '/<fileChecksum>/d' "$mzml" >"$tmp/repeated.mzML"
run 0 "$convert" "$tmp/repeated.mzML" "$tmp/repeated.mgf"
run 1 "$convert" "$tmp/repeated.mzML" "$tmp/repeated_out.mzML"
expect_error 'spectrum 1 (id "scan=19"): spectrum 0 has that id; mzML holds each id once'
[[ ! -e $tmp/repeated_out.mzML ]] || fail "mzML written with a repeated id"
# An input that breaks after some spectra were converted: nothing is left.
head -c 16000 "$mzml" >"$tmp/cut.mzML"
for out in x.mzML x.mzML.gz x.mgf x.mgf.gz x.dta; do
    run 1 "$convert" "$tmp/cut.mzML" "$tmp/$out"
    expect_error "cut.mzML"
    [[ ! -e $tmp/$out ]] || fail "output $out written from a truncated input"
done
# Damage after the spectra fails every conversion, whatever the output reads
# of the input: the whole file is read and checked before the spectra end.
sed 's/id="sic" defaultArrayLength/id="sik" defaultArrayLength/' "$mzml" >"$tmp/checksum.mzML"
tic=$(grep -bo '<chromatogram index="0"' "$mzml" | cut -d: -f1)
head -c $((tic + 200)) "$mzml" >"$tmp/cutchrom.mzML"
awk '/id="tic"/ { tic = 1 } tic && !done && sub(/<binary>AAA/, "<binary>AA*") { done = 1 } { print }' \
    "$mzml" >"$tmp/badchrom.mzML"
sed 's|</spectrumList>|</spectrumList><spectrum index="4" id="extra" defaultArrayLength="0"></spectrum>|' \
    "$mzml" >"$tmp/late.mzML"
for bad in "checksum.mzML:SHA-1 checksum mismatch" "cutchrom.mzML:chromatogram 0 .*truncated file" \
    "badchrom.mzML:chromatogram 0 .*corrupt base64" "late.mzML:<spectrum> at byte .* after the end of the spectrum list"; do
    file=${bad%%:*}
    cmp -s "$mzml" "$tmp/$file" && fail "$file is not damaged"
    for out in x.mzML x.mgf x.dta; do
        run 1 "$convert" "$tmp/$file" "$tmp/$out"
        expect_error "$file: ${bad#*:}"
        [[ ! -e $tmp/$out ]] || fail "output $out written from $file"
    done
    run 1 "$info" "$tmp/$file"
    expect_error "$file: ${bad#*:}"
done
run 2 "$info" "$tmp/run.txt"
expect_error "run.txt.*unknown file extension"
run 2 "$convert" "$mzml" "$tmp/out.xml"
expect_error "out.xml.*unknown file extension"

# Values that cannot be physical are refused, naming the file and the line.
printf 'BEGIN IONS\nPEPMASS=500\nRTINSECONDS=-1\n100 1\nEND IONS\n' >"$tmp/minus.mgf"
printf 'BEGIN IONS\nPEPMASS=nan\n100 1\nEND IONS\n' >"$tmp/nan.mgf"
printf '1021.49 -2\n175.119 1200.5\n' >"$tmp/minus2.dta"
printf '1021.49 0\n175.119 1200.5\n' >"$tmp/zero.dta"
printf 'nan 2\n175.119 1200.5\n' >"$tmp/nan.dta"
for bad in "minus.mgf: line 3: RTINSECONDS must be finite and not negative" \
    "nan.mgf: line 2: PEPMASS m/z and intensity must be finite and not negative" \
    "minus2.dta: line 1: the precursor's charge -2 is not positive" \
    "zero.dta: line 1: the precursor's charge 0 is not positive" \
    "nan.dta: line 1: the precursor's mass nan is not finite and positive"; do
    file=${bad%%:*}
    run 1 "$info" "$tmp/$file"
    expect_error "$bad"
    run 1 "$convert" "$tmp/$file" "$tmp/x.mzML"
    expect_error "$bad"
done
# A binary file: the first bytes of its "line" and the count of the rest.
# Made here rather than copied from a program, whose bytes (and so where
# its first line break falls) change from build to build.
{
    printf '\177ELF\002\001\001\003'
    head -c 4000 /dev/zero | tr '\0' '\220'
    printf '\n'
} >"$tmp/binary.mgf"
run 1 "$info" "$tmp/binary.mgf"
expect_error 'binary.mgf: line 1: .*: "\\x7fELF.*" and [0-9]* more bytes$'
(($(wc -c <"$tmp/err") < 400)) || fail "binary file message of $(wc -c <"$tmp/err") bytes"
# DTA output needs a charge: spectra without one are left out and counted.
printf 'BEGIN IONS\nTITLE=no charge\nPEPMASS=500\n100 1\nEND IONS\n' >"$tmp/nocharge.mgf"
cat "$tmp/run.mgf" >>"$tmp/nocharge.mgf"
run 0 "$convert" "$tmp/nocharge.mgf" "$tmp/charged.dta"
expect_out "$tmp/charged.dta: 1 spectrum written, 2 spectra without a precursor charge left out (DTA needs one)"
[[ $(ls "$tmp/charged.dta") == 000001_first_one.dta ]] || fail "DTA with charges: $(ls "$tmp/charged.dta")"
[[ $(head -1 "$tmp/charged.dta/000001_first_one.dta") == "999.4927235333789 2" ]] ||
    fail "DTA precursor line: $(head -1 "$tmp/charged.dta/000001_first_one.dta")"

# An unwritable output: status 3, nothing left behind, an old file kept.
mkdir "$tmp/locked"
echo old >"$tmp/locked/keep.mgf"
chmod a-w "$tmp/locked"
if [[ -w $tmp/locked ]]; then
    echo "note: running with write access everywhere; unwritable-folder cases skipped" >&2
else
    for out in x.mzML x.mzML.gz keep.mgf x.mgf.gz x.dta; do
        run 3 "$convert" --force "$mzml" "$tmp/locked/$out"
        expect_error "locked/$out"
    done
    [[ $(ls -A "$tmp/locked") == keep.mgf && $(cat "$tmp/locked/keep.mgf") == old ]] ||
        fail "unwritable folder changed: $(ls -A "$tmp/locked")"
fi
# A folder that cannot exist (below a file) fails even for root.
for out in no/such/folder/x.mgf run.mgf/x.mzML run.mgf/x.mzML.gz run.mgf/x.mgf.gz run.mgf/x.dta; do
    run 3 "$convert" "$mzml" "$tmp/$out"
    expect_error "$out"
done
[[ -z $(ls -A "$tmp" | grep '^\.\|^x\.') ]] || fail "left behind: $(ls -A "$tmp" | tr '\n' ' ')"

((failures == 0)) || { echo "$failures failure(s)" >&2; exit 1; }
echo "all passed"
