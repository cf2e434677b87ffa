#!/bin/bash
# Whole-process time of calyx-annotate on a generated run with one match per
# MS2 spectrum (a Sage results file written to match it), beside
# calyx-info --spectra on the same run: the annotation should cost little
# more than reading the run (target: at most 1.3 times). The mzML output is
# compared with calyx-convert writing the same run as mzML.
# Usage: bench/annotate_run.sh BUILD_DIR [SPECTRA [ROUNDS]]
#   SPECTRA  spectra of the run (default 40000: 30000 MS2, about 190 MB)
#   ROUNDS   runs of each command; the best is reported (default 5)
set -euo pipefail
build=${1:-build}
spectra=${2:-40000}
rounds=${3:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
run=$work/run.mzML
results=$work/results.sage.tsv
"$build/tools/make_demo_run" "$run" "$spectra"
# make_demo_run's MS2 spectrum i is peptide (i/4*3 + i%4 - 1) mod 6 at 2+.
"$build/programs/calyx-info" --spectra "$run" | awk -F'\t' '
    BEGIN {
        OFS = "\t"
        split("LVNELTEFAK HLVDEPQNLIK AEFVEVTK YLYEIAR QTALVELLK SLHTLFGDELCK", peptide, " ")
        print "psm_id", "peptide", "proteins", "filename", "scannr", "rank", "label", "expmass",
              "calcmass", "charge", "spectrum_q"
    }
    NR > 1 && $3 == 2 {
        i = $1
        mass = sprintf("%.6f", 2 * $5 - 2 * 1.007276466621)
        print i, peptide[(int(i / 4) * 3 + i % 4 - 1) % 6 + 1], "P1", "run.mzML", $2, 1, 1, mass,
              mass, 2, 0.001
    }' >"$results"
echo "run: $(du -h "$run" | cut -f1), $spectra spectra; results: $(($(wc -l <"$results") - 1)) matches"

# best CPU SECONDS (user + system) of ROUNDS runs of a command (output discarded).
best() {
    local fastest="" t
    for ((r = 0; r < rounds; ++r)); do
        t=$( { TIMEFORMAT='%U %S'; time "$@" >/dev/null 2>&1; } 2>&1 | awk '{ print $1 + $2 }')
        fastest=$(awk -v a="$fastest" -v t="$t" 'BEGIN { print (a == "" || t < a) ? t : a }')
    done
    echo "$fastest"
}
info=$(best "$build/programs/calyx-info" --spectra "$run")
table=$(best "$build/programs/calyx-annotate" --force "$run" "$results" "$work/out.tsv")
mzml=$(best "$build/programs/calyx-annotate" --force "$run" "$results" "$work/out.mzML")
convert=$(best "$build/programs/calyx-convert" --force "$run" "$work/copy.mzML")
awk -v i="$info" -v t="$table" -v m="$mzml" -v c="$convert" 'BEGIN {
    printf "CPU time (user + system), best of the rounds\n"
    printf "calyx-info --spectra RUN            %6.2f s\n", i
    printf "calyx-annotate RUN RESULTS out.tsv  %6.2f s  (%.2f x calyx-info)\n", t, t / i
    printf "calyx-convert RUN copy.mzML         %6.2f s\n", c
    printf "calyx-annotate RUN RESULTS out.mzML %6.2f s  (%.2f x calyx-convert)\n", m, m / c
}'
