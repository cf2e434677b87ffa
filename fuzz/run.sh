#!/bin/bash
# Runs every fuzzer of a CALYX_FUZZ build for a share of the given seconds,
# starting from its seed corpus; new inputs go to a scratch folder, never
# into the repository. Fails when a fuzzer finds a crash, or when a fuzzer
# stopped at its time limit leaves files in its (private) temporary folder.
# Usage: fuzz/run.sh BUILD_DIR TOTAL_SECONDS
set -euo pipefail
build=$1 total=$2
here=$(cd "$(dirname "$0")" && pwd)
fuzzers=()
for f in "$build"/fuzz/fuzz_*; do
    [ -x "$f" ] && fuzzers+=("$f")
done
[ ${#fuzzers[@]} -gt 0 ] || { echo "no fuzzers in $build/fuzz" >&2; exit 1; }
share=$(( total / ${#fuzzers[@]} ))
[ "$share" -ge 1 ] || share=1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for f in "${fuzzers[@]}"; do
    name=$(basename "$f")
    mkdir -p "$scratch/$name" "$scratch/tmp/$name"
    echo "-- $name: ${share}s"
    seeds=()
    [ -d "$here/corpus/$name" ] && seeds=("$here/corpus/$name")
    dict=()
    [ -f "$here/$name.dict" ] && dict=(-dict="$here/$name.dict")
    TMPDIR="$scratch/tmp/$name" "$f" -max_total_time="$share" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="$scratch/" "${dict[@]}" "$scratch/$name" "${seeds[@]}" \
        2>"$scratch/$name.log" || { tail -50 "$scratch/$name.log"; exit 1; }
    grep -E "^#[0-9]+[[:space:]]+DONE" "$scratch/$name.log" || tail -3 "$scratch/$name.log"
    left=$(find "$scratch/tmp/$name" -mindepth 1)
    if [ -n "$left" ]; then
        echo "FAIL: $name left files in the temporary folder:" >&2
        echo "$left" >&2
        exit 1
    fi
done
