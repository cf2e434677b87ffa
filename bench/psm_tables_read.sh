#!/bin/bash
# Reading every match of generated PSM tables of about 1,000,000 rows (mzTab,
# Sage, MSFragger: the data rows of the test files repeated) with PsmFile,
# beside a plain split of every line into its fields (the floor), and that
# split with the numbers of the columns the reader converts for each match
# (scores, masses, charge, rank): time and peak memory of each process.
# Usage: bench/psm_tables_read.sh BUILD_DIR [ROWS]
set -euo pipefail
build=${1:-build}
rows=${2:-1000000}
here=$(cd "$(dirname "$0")" && pwd)
data=$here/../FORMAT/tests/data/psm
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The lines before the first data row, then the data rows again and again.
repeat() { # FILE FIRST_DATA_LINE_PATTERN OUT
    awk -v rows="$rows" -v pattern="$2" '
        !started && $0 !~ pattern { head[++h] = $0; next }
        { started = 1; if ($0 ~ pattern) data[++d] = $0 }
        END {
            for (i = 1; i <= h; ++i) print head[i]
            for (i = 0; i < rows; ++i) print data[i % d + 1]
        }' "$1" >"$3"
}
repeat "$data/SILAC_CQI.mzTab" '^PSM\t' "$work/generated.mzTab"
grep -v '^PSM\t' "$data/SILAC_CQI.mzTab" | grep -q '^PSH' || { echo "no PSH line" >&2; exit 1; }
repeat "$data/results.sage.tsv" '^[0-9]' "$work/results.sage.tsv"
repeat "$data/psm.tsv" '\.[0-9]+\.[0-9]+\.[0-9]+\t' "$work/psm.tsv"
# The numeric columns each reader converts.
numbers_mztab=("search_engine_score[1]" charge exp_mass_to_charge calc_mass_to_charge)
numbers_sage=(rank label expmass calcmass charge hyperscore delta_next delta_best poisson
    sage_discriminant_score posterior_error spectrum_q peptide_q protein_q)
numbers_msfragger=(Charge "Observed M/Z" "Calculated M/Z" Expectation Hyperscore Nextscore
    "PeptideProphet Probability")
for file in "$work/generated.mzTab" "$work/results.sage.tsv" "$work/psm.tsv"; do
    case $file in
        *.mzTab) numbers=("${numbers_mztab[@]}") ;;
        *.sage.tsv) numbers=("${numbers_sage[@]}") ;;
        *) numbers=("${numbers_msfragger[@]}") ;;
    esac
    echo "$(basename "$file"): $(du -h "$file" | cut -f1), $(wc -l <"$file") lines"
    cat "$file" >/dev/null # into the page cache
    for round in 1 2 3; do
        /usr/bin/time -f "round $round psms: %e s wall, %U s user, %S s system, %M KiB peak" \
            "$build/bench/pepxml_read" psms "$file"
        /usr/bin/time -f "round $round split: %e s wall, %U s user, %S s system, %M KiB peak" \
            "$build/bench/table_split" "$file"
        /usr/bin/time -f "round $round split and numbers: %e s wall, %U s user, %S s system, %M KiB peak" \
            "$build/bench/table_split" "$file" "${numbers[@]}"
    done
done
