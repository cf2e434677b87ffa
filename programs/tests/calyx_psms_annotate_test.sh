#!/bin/bash
# Runs calyx-psms and calyx-annotate as a user would: on a generated run
# (make_demo_run: spectrum 0 MS1, then per cycle of four one MS1 and three
# MS2 spectra of LVNELTEFAK, HLVDEPQNLIK, AEFVEVTK, YLYEIAR, QTALVELLK,
# SLHTLFGDELCK in turn, each the exact b and y ions at charge 1 plus noise,
# precursor at 2+; native IDs scan=1, scan=2, ...) and a Sage results file
# written here to match it, with a decoy at rank 2, a reference to a scan the
# run lacks, one by index=N, one by a longer native ID and one whose
# precursor m/z is not the run's.
# Arguments: calyx-psms, calyx-annotate, calyx-fragments, calyx-convert,
# make_demo_run and the folder of the PSM test files.
set -u
set -m # background jobs in their own process groups, which take SIGINT
psms=$1
annotate=$2
fragments=$3
convert=$4
make_demo_run=$5
psm_data=$6
failures=0

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# expect_status STATUS PROGRAM ARGS...: runs the program, keeps stdout and stderr.
expect_status() {
    local want=$1
    shift
    "$@" >"$tmp/out" 2>"$tmp/err"
    local got=$?
    [[ $got == "$want" ]] || fail "'$*': status $got, expected $want ($(cat "$tmp/err"))"
}

# expect_error MESSAGE: standard error is exactly that one line.
expect_error() {
    [[ $(cat "$tmp/err") == "$1" ]] || fail "expected error '$1', got '$(cat "$tmp/err")'"
}

# column NAME FILE: the values of the named column, one per line.
column() {
    awk -F'\t' -v name="$1" 'NR == 1 { for (i = 1; i <= NF; ++i) if ($i == name) c = i; next }
        { print (c ? $c : "NO COLUMN") }' "$2" | tr '\n' ' '
}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp" || exit 1

"$make_demo_run" run.mzML 12 || { echo "FAIL: make_demo_run" >&2; exit 1; }

# Neutral mass of a peptidoform from its m/z at 2+.
mass() {
    local mz
    mz=$("$fragments" --precursor --charge 2 "$1") || fail "precursor of $1"
    awk -v mz="$mz" 'BEGIN { printf "%.6f", 2 * mz - 2 * 1.007276466621 }'
}
lvn=$(mass LVNELTEFAK)
{
    printf 'psm_id\tpeptide\tproteins\tfilename\tscannr\trank\tlabel\texpmass\tcalcmass\tcharge\tspectrum_q\n'
    printf '1\tLVNELTEFAK\tP1\trun.mzML\tscan=2\t1\t1\t%s\t%s\t2\t0.001\n' "$lvn" "$lvn"
    printf '2\tPEPTIDE\tDECOY_P9\trun.mzML\tscan=2\t2\t-1\t%s\t%s\t2\t0.5\n' "$lvn" "$(mass PEPTIDE)"
    printf '3\tHLVDEPQNLIK\tP2;P3\trun.mzML\tscan=3\t1\t1\t%s\t%s\t2\t0.002\n' "$(mass HLVDEPQNLIK)" "$(mass HLVDEPQNLIK)"
    printf '4\tAEFVEVTK\tP4\trun.mzML\tcontrollerType=0 controllerNumber=1 scan=4\t1\t1\t%s\t%s\t2\t0.003\n' "$(mass AEFVEVTK)" "$(mass AEFVEVTK)"
    printf '5\tYLYEIAR\tP5\trun.mzML\tscan=6\t1\t1\t1398.7\t%s\t2\t0.004\n' "$(mass YLYEIAR)"
    printf '6\tLVNELTEFAK\tP1\trun.mzML\tscan=999\t1\t1\t%s\t%s\t2\t\n' "$lvn" "$lvn"
    printf '7\tQTALVELLK\tP6\trun.mzML\tindex=6\t1\t1\t%s\t%s\t2\t0.005\n' "$(mass QTALVELLK)" "$(mass QTALVELLK)"
    printf '8\tSLHTLFGDELC[+57.0215]K\tP7\trun.mzML\tscan=8\t1\t1\t%s\t%s\t2\t0.006\n' "$(mass SLHTLFGDELCK)" "$(mass 'SLHTLFGDELC[Carbamidomethyl]K')"
} >results.sage.tsv

# --- calyx-psms: the table.
expect_status 0 "$psms" results.sage.tsv
[[ $(head -n 1 out) == $'spectrum_ref\tfile_name\trank\tcharge\tpeptidoform\tcalculated_mz\texperimental_mz\tq_value\tdecoy\tproteins' ]] ||
    fail "header: $(head -n 1 out)"
[[ $(wc -l <out) == 9 ]] || fail "expected 8 matches, got $(($(wc -l <out) - 1))"
[[ $(column peptidoform out) == "LVNELTEFAK PEPTIDE HLVDEPQNLIK AEFVEVTK YLYEIAR LVNELTEFAK QTALVELLK SLHTLFGDELC[Carbamidomethyl]K " ]] ||
    fail "peptidoforms: $(column peptidoform out)"
[[ $(column rank out) == "1 2 1 1 1 1 1 1 " ]] || fail "ranks: $(column rank out)"
[[ $(column decoy out) == "0 1 0 0 0 0 0 0 " ]] || fail "decoys: $(column decoy out)"
[[ $(column q_value out) == "0.001 0.5 0.002 0.003 0.004  0.005 0.006 " ]] || fail "q-values: $(column q_value out)"
[[ $(column proteins out) == "P1 DECOY_P9 P2;P3 P4 P5 P1 P6 P7 " ]] || fail "proteins: $(column proteins out)"
awk -F'\t' -v mz="$("$fragments" --precursor --charge 2 LVNELTEFAK)" 'NR == 2 { d = $6 - mz; if (d < 0) d = -d; exit !(d < 1e-6 && $4 == 2) }' out ||
    fail "calculated m/z of the first match: $(sed -n 2p out)"
[[ -z $(cat err) ]] || fail "calyx-psms without --run said: $(cat err)"

# Filters: rank 1 only; q at most 0.004 (the match without a q-value goes).
expect_status 0 "$psms" --best-rank results.sage.tsv
[[ $(column spectrum_ref out) == "scan=2 scan=3 controllerType=0 controllerNumber=1 scan=4 scan=6 scan=999 index=6 scan=8 " ]] ||
    fail "--best-rank: $(column spectrum_ref out)"
expect_status 0 "$psms" --max-q=0.004 results.sage.tsv
[[ $(column q_value out) == "0.001 0.002 0.003 0.004 " ]] || fail "--max-q: $(column q_value out)"
expect_status 0 "$psms" --max-q 0 --best-rank results.sage.tsv
[[ $(wc -l <out) == 1 ]] || fail "--max-q 0 keeps nothing: $(cat out)"

# Linked to the run: native ID, scan number of a longer native ID, index=N;
# scan 999 unresolved; the precursor given for scan 6 is not the run's.
expect_status 0 "$psms" results.sage.tsv --run run.mzML
[[ $(head -n 1 out) == *$'\tproteins\tspectrum_index\tprecursor_agrees' ]] || fail "--run header: $(head -n 1 out)"
[[ $(column spectrum_index out) == "1 1 2 3 5  6 7 " ]] || fail "spectrum_index: $(column spectrum_index out)"
[[ $(column precursor_agrees out) == "1 1 1 1 0  1 1 " ]] || fail "precursor_agrees: $(column precursor_agrees out)"
expect_error "calyx-psms: run.mzML: 1 of 8 spectrum references unresolved, 1 precursors disagree with the run (are the results a search of this run?)"

# References that name other spectra, as those of a search of another run
# would: the precursors say so.
awk -F'\t' 'BEGIN { OFS = "\t" } NR == 1 || $5 == "scan=2" || $5 == "scan=3" { print }' results.sage.tsv |
    sed 's/scan=2/scan=3/; t; s/scan=3/scan=2/' >swapped.tsv
expect_status 0 "$psms" swapped.tsv --run run.mzML
[[ $(column precursor_agrees out) == "0 0 0 " ]] || fail "swapped spectra: $(column precursor_agrees out)"
expect_error "calyx-psms: run.mzML: 0 of 3 spectrum references unresolved, 3 precursors disagree with the run (are the results a search of this run?)"

# Results of two runs: the matches naming the other file are left unlinked
# (calyx-psms) or out (calyx-annotate), not linked to this run's scans.
{
    cat results.sage.tsv
    awk -F'\t' 'BEGIN { OFS = "\t" } NR > 1 && NR < 5 { $4 = "D:\\data\\other.raw"; print }' results.sage.tsv
} >two_runs.tsv
expect_status 0 "$psms" two_runs.tsv --run run.mzML
[[ $(column spectrum_index out) == "1 1 2 3 5  6 7    " ]] || fail "two runs, spectrum_index: $(column spectrum_index out)"
expect_error "calyx-psms: run.mzML: 3 matches of other runs (by file_name) left unlinked, 1 of 8 spectrum references unresolved, 1 precursors disagree with the run (are the results a search of this run?)"
expect_status 0 "$annotate" --best-rank run.mzML two_runs.tsv two_runs_out.tsv
grep -q "^calyx-annotate: run.mzML: 7 matches, 2 of other runs (by file_name) left out, 1 spectrum references unresolved" err ||
    fail "two runs, calyx-annotate: $(cat err)"
[[ $(wc -l <two_runs_out.tsv) == 8 ]] || fail "two runs, calyx-annotate table: $(wc -l <two_runs_out.tsv) lines"

# An MGF run: titles of the name.first.last.charge form give scan numbers.
{
    printf 'BEGIN IONS\nTITLE=run.2.2.2\nPEPMASS=%s\nCHARGE=2+\n' "$("$fragments" --precursor --charge 2 LVNELTEFAK)"
    "$fragments" --ions by LVNELTEFAK | awk -F'\t' 'NR > 1 { print $4, 1000 }'
    printf 'END IONS\nBEGIN IONS\nTITLE=run.3.3.2\nPEPMASS=400\nCHARGE=2+\n200 5\nEND IONS\n'
} >run.mgf
expect_status 0 "$psms" --run run.mgf results.sage.tsv
[[ $(column spectrum_index out) == "0 0 1      " ]] || fail "MGF spectrum_index: $(column spectrum_index out)"
[[ $(column precursor_agrees out) == "1 1 0      " ]] || fail "MGF precursor_agrees: $(column precursor_agrees out)"
expect_error "calyx-psms: run.mgf: 5 of 8 spectrum references unresolved, 1 precursors disagree with the run (are the results a search of this run?)"

# The readers' own fixtures read without error.
for f in results.sage.tsv psm.tsv SILAC_CQI.mzTab; do
    expect_status 0 "$psms" "$psm_data/$f"
    [[ $(wc -l <out) -gt 1 ]] || fail "$f: no matches"
done

# Bad input: a clear line naming the file, and the status.
expect_status 1 "$psms" missing.tsv
expect_error "calyx-psms: missing.tsv: file not found"
printf 'hello\n' >hello.tsv
expect_status 1 "$psms" hello.tsv
expect_error "calyx-psms: hello.tsv: line 1: not an mzTab file, an mzIdentML file, a Sage results.sage.tsv, an MSFragger psm.tsv or a pepXML file: \"hello\""
head -n 3 results.sage.tsv >bad.tsv
printf '9\tPEPTIDE\tP1\trun.mzML\tscan=2\tfirst\t1\t1\t1\t2\t0.1\n' >>bad.tsv
expect_status 1 "$psms" bad.tsv
[[ $(tail -n 1 err) == "calyx-psms: bad.tsv: line 4: "* ]] || fail "bad row: $(cat err)"
expect_status 2 "$psms" --max-q 2 results.sage.tsv
expect_error "calyx-psms: --max-q expects a q-value from 0 to 1, not '2'"
expect_status 2 "$psms" --run run.txt results.sage.tsv
expect_error "calyx-psms: 'run.txt': unknown file extension (expected .mzML, .mzML.gz, .mgf, .mgf.gz or .dta)"
expect_status 1 "$psms" --run missing.mzML results.sage.tsv
[[ $(cat err) == "calyx-psms: missing.mzML"* ]] || fail "missing run: $(cat err)"
expect_status 2 "$psms" --unknown results.sage.tsv
expect_error "calyx-psms: unknown option '--unknown' (see --help)"
expect_status 2 "$psms"
expect_error "calyx-psms: missing RESULTS (see --help)"
expect_status 0 "$psms" --help
grep -q "^Usage: calyx-psms" out || fail "calyx-psms --help"
grep -q "without a q-value are left out" out || fail "--help does not say what --max-q does without q-values"

# --- calyx-annotate: the table.
expect_status 0 "$annotate" run.mzML results.sage.tsv out.tsv
grep -q "^calyx-annotate: fragment tolerance 20 ppm (the default; the results state none)$" err ||
    fail "tolerance not reported: $(cat err)"
grep -q "^calyx-annotate: run.mzML: 8 matches, 1 spectrum references unresolved, 1 precursors disagree with the run" err ||
    fail "annotate summary: $(cat err)"
[[ $(cat out) == "out.tsv: 7 matches annotated on 6 of 12 spectra" ]] || fail "annotate output: $(cat out)"
[[ $(head -n 1 out.tsv) == *$'\tproteins\tspectrum_index\tprecursor_agrees\tb_ions\ty_ions\texplained_intensity\tmedian_abs_error_ppm\tlongest_ladder\tcovered_cleavages\tions_by_charge' ]] ||
    fail "annotate header: $(head -n 1 out.tsv)"
[[ $(column spectrum_index out.tsv) == "1 1 2 3 5  6 7 " ]] || fail "annotate spectrum_index: $(column spectrum_index out.tsv)"
# Every b and y ion of the right peptidoforms is in its spectrum: 9 of each
# for LVNELTEFAK, a ladder of all 9 cleavages, errors of rounding only.
[[ $(column b_ions out.tsv | cut -d' ' -f1,3,4,5,7) == "9 10 7 6 8" ]] ||
    fail "b ions: $(column b_ions out.tsv)"
[[ $(column y_ions out.tsv | cut -d' ' -f1,3,4,5,7) == "9 10 7 6 8" ]] || fail "y ions: $(column y_ions out.tsv)"
[[ $(column longest_ladder out.tsv | cut -d' ' -f1,3,4) == "9 10 7" ]] || fail "ladders: $(column longest_ladder out.tsv)"
[[ $(column covered_cleavages out.tsv | cut -d' ' -f1,3,4) == "9 10 7" ]] ||
    fail "covered cleavages: $(column covered_cleavages out.tsv)"
# The run's spectra hold the ions at charge 1 only; the precursors are 2+.
[[ $(column ions_by_charge out.tsv | cut -d' ' -f1) == "b^1:9,y^1:9" ]] ||
    fail "ions by charge: $(column ions_by_charge out.tsv)"
awk -F'\t' 'NR == 2 { exit !($15 > 0.2 && $15 < 1 && $16 < 0.01) }' out.tsv ||
    fail "explained intensity and error of the first match: $(sed -n 2p out.tsv)"
# The decoy PEPTIDE explains less; the carbamidomethylated peptide misses
# the ions holding its C (the run's C is unmodified) but y5: DELC[+C2H3NO]K
# is GDELCK, y6 of the run's peptide.
awk -F'\t' 'NR == 3 { exit !($13 + $14 < 18) }' out.tsv || fail "decoy match: $(sed -n 3p out.tsv)"
awk -F'\t' 'NR == 9 { exit !($13 == 10 && $14 == 2) }' out.tsv || fail "modified match: $(sed -n 9p out.tsv)"
# The unresolved match: its line with empty fields after spectrum_index.
awk -F'\t' 'NR == 7 { exit !($11 == "" && $12 == "" && $13 == "" && $19 == "" && NF == 19) }' out.tsv ||
    fail "unresolved line: $(sed -n 7p out.tsv)"

# A tolerance in Da names the error column so; --ions chooses the series.
expect_status 0 "$annotate" --tolerance 0.02Da --ions y run.mzML results.sage.tsv da.tsv
grep -q "^calyx-annotate: fragment tolerance 0.02 Da (--tolerance)$" err || fail "Da tolerance: $(cat err)"
[[ $(head -n 1 da.tsv) == *$'\tprecursor_agrees\ty_ions\texplained_intensity\tmedian_abs_error_da\tlongest_ladder\tcovered_cleavages\tions_by_charge' ]] ||
    fail "Da header: $(head -n 1 da.tsv)"

# A pepXML search of the run (as MSFragger writes it, under X! Tandem's
# engine name) that states its fragment tolerance: linked by start_scan,
# annotated at that tolerance.
{
    printf '<?xml version="1.0" encoding="UTF-8"?>\n'
    printf '<msms_pipeline_analysis xmlns="http://regis-web.systemsbiology.net/pepXML">\n'
    printf '<msms_run_summary base_name="run" raw_data=".mzML">\n'
    printf '<search_summary base_name="run" search_engine="X! Tandem" precursor_mass_type="monoisotopic" fragment_mass_type="monoisotopic" search_id="1">\n'
    printf '<parameter name="fragment_mass_tolerance" value="15"/>\n'
    printf '<parameter name="fragment_mass_units" value="1"/>\n'
    printf '</search_summary>\n'
    query() { # SCAN PEPTIDE PROTEIN
        local m
        m=$(mass "$2")
        printf '<spectrum_query spectrum="run.%05d.%05d.2" start_scan="%d" end_scan="%d" precursor_neutral_mass="%s" assumed_charge="2" index="%d">\n' "$1" "$1" "$1" "$1" "$m" "$1"
        printf '<search_result><search_hit hit_rank="1" peptide="%s" protein="%s" num_tot_proteins="1" calc_neutral_pep_mass="%s" massdiff="0">\n' "$2" "$3" "$m"
        printf '<search_score name="hyperscore" value="30"/></search_hit></search_result></spectrum_query>\n'
    }
    query 2 LVNELTEFAK P1
    query 3 HLVDEPQNLIK P2
    printf '</msms_run_summary>\n</msms_pipeline_analysis>\n'
} >results.pep.xml
expect_status 0 "$psms" --run run.mzML results.pep.xml
[[ $(column spectrum_index out) == "1 2 " ]] || fail "pepXML spectrum_index: $(column spectrum_index out)"
[[ $(column precursor_agrees out) == "1 1 " ]] || fail "pepXML precursor_agrees: $(column precursor_agrees out)"
expect_status 0 "$annotate" run.mzML results.pep.xml pep.tsv
grep -q "^calyx-annotate: fragment tolerance 15 ppm (stated in the results)$" err ||
    fail "pepXML tolerance: $(cat err)"
[[ $(column b_ions pep.tsv) == "9 10 " && $(column y_ions pep.tsv) == "9 10 " ]] ||
    fail "pepXML ions: $(column b_ions pep.tsv) / $(column y_ions pep.tsv)"

# mzML output: every spectrum, the annotated ones with their mzPAF arrays
# read back as peak annotations (which MGF cannot hold, so calyx-convert
# counts them).
expect_status 0 "$annotate" run.mzML results.sage.tsv annotated.mzML.gz
expect_status 0 "$convert" annotated.mzML.gz back.mgf
grep -q 'left out 6 "mzPAF annotation" arrays' err || fail "annotations read back: $(cat err)"
expect_status 0 "$convert" annotated.mzML.gz back.mzML
# Spectrum 1 carries the rank-1 match's annotation (LVNELTEFAK's b9 and y9),
# not the decoy's: the mzPAF texts as the file stores them.
python3 - annotated.mzML.gz <<'PY' || fail "annotation of spectrum 1 in annotated.mzML.gz"
import base64, gzip, sys, zlib
import xml.etree.ElementTree as ET
ns = {"m": "http://psi.hupo.org/ms/mzml"}
root = ET.fromstring(gzip.open(sys.argv[1]).read())
spectrum = root.find(".//m:spectrum[@id='scan=2']", ns)
for array in spectrum.iterfind(".//m:binaryDataArray", ns):
    terms = {p.get("name"): p.get("value") for p in array.iterfind("m:cvParam", ns)}
    if terms.get("non-standard data array") != "mzPAF annotation":
        continue
    data = base64.b64decode(array.find("m:binary", ns).text)
    if "zlib compression" in terms:
        data = zlib.decompress(data)
    texts = [t.split("/")[0] for t in data.decode().split("\0")]
    sys.exit(0 if "b9" in texts and "y9" in texts and "b2" in texts else 1)
sys.exit(1)
PY
grep -q "12 spectra written" out || fail "spectra of the annotated run: $(cat out)"
expect_status 0 "$annotate" --best-rank run.mgf results.sage.tsv fromMgf.mzML
grep -q "^calyx-annotate: run.mgf: 7 matches, 5 spectrum references unresolved" err || fail "MGF run: $(cat err)"

# Bad input and output: status, one line, nothing left behind.
expect_status 3 "$annotate" run.mzML results.sage.tsv out.tsv
expect_error "calyx-annotate: 'out.tsv': exists (--force replaces it)"
expect_status 0 "$annotate" --force run.mzML results.sage.tsv out.tsv
expect_status 2 "$annotate" run.mzML results.sage.tsv out.txt
expect_error "calyx-annotate: 'out.txt': unknown output extension (expected .mzML, .mzML.gz or .tsv)"
expect_status 2 "$annotate" run.mzML results.sage.tsv
expect_error "calyx-annotate: expected RUN, RESULTS and OUT (see --help)"
expect_status 2 "$annotate" --tolerance 20 run.mzML results.sage.tsv new.tsv
[[ $(cat err) == "calyx-annotate: "*20* ]] || fail "bad tolerance: $(cat err)"
expect_status 1 "$annotate" run.mzML bad.tsv new.tsv
[[ $(cat err) == *"calyx-annotate: bad.tsv: line 4: "* ]] || fail "bad results: $(cat err)"
head -c 30000 run.mzML >cut.mzML
expect_status 1 "$annotate" cut.mzML results.sage.tsv new.mzML
[[ $(tail -n 1 err) == "calyx-annotate: "*cut.mzML* ]] || fail "cut run: $(cat err)"
ls -A | grep -q new && fail "a failed run left: $(ls -A | grep new)"
expect_status 0 "$annotate" --help
grep -q "^Usage: calyx-annotate" out || fail "calyx-annotate --help"

# Stopped while it writes (a run of some 37 MB, a match per spectrum):
# nothing is left in the output folder, and the program ends by the signal.
mkdir stop
"$make_demo_run" big.mzML 1500 1500 >/dev/null || fail "make_demo_run big.mzML"
{
    printf 'psm_id\tpeptide\tproteins\tfilename\tscannr\trank\tlabel\texpmass\tcalcmass\tcharge\n'
    for ((i = 1; i <= 1500; ++i)); do printf '%d\tLVNELTEFAK\tP1\tbig.mzML\tscan=%d\t1\t1\t\t\t2\n' "$i" "$i"; done
} >big.tsv
for signal in INT TERM; do
    for out in stopped.mzML stopped.mzML.gz; do
        "$annotate" big.mzML big.tsv "stop/$out" >/dev/null 2>err &
        pid=$!
        for ((i = 0; i < 400; i++)); do
            ls -l "/proc/$pid/fd" 2>/dev/null | grep -q "$tmp/stop" && break
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.05
        done
        kill -s "$signal" "$pid"
        { wait "$pid"; } 2>/dev/null
        status=$?
        [[ $status == $((128 + $(kill -l "$signal"))) ]] || fail "SIG$signal writing $out: status $status ($(cat err))"
        [[ -z $(ls -A stop) ]] || fail "SIG$signal writing $out left: $(ls -A stop)"
    done
done

if ((failures > 0)); then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "calyx-psms and calyx-annotate: all checks passed"
