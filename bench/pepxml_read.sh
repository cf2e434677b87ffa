#!/bin/bash
# Reading every match of a generated 1,000,000-query pepXML file (Comet-like,
# one match per query, about 1.1 GB) with PsmFile, beside pugixml parsing the
# same file into a DOM (the floor): time and peak memory of each process.
# Usage: bench/pepxml_read.sh BUILD_DIR [QUERIES]
set -euo pipefail
build=${1:-build}
count=${2:-1000000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
file=$work/generated.pep.xml
"$build/bench/pepxml_read" generate "$file" "$count"
echo "file: $(du -h "$file" | cut -f1), $count queries"
cat "$file" >/dev/null # into the page cache
for round in 1 2 3; do
    for mode in psms dom; do
        /usr/bin/time -f "round $round $mode: %e s wall, %U s user, %S s system, %M KiB peak" \
            "$build/bench/pepxml_read" "$mode" "$file"
    done
done
