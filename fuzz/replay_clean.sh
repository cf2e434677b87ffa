#!/bin/bash
# Replays inputs through a fuzz entry point (its replay program) with a
# private temporary folder, and fails when the entry point fails or leaves
# anything behind in that folder.
# Usage: fuzz/replay_clean.sh REPLAY_PROGRAM INPUT...
set -euo pipefail
program=$1; shift
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
TMPDIR=$tmp "$program" "$@"
left=$(find "$tmp" -mindepth 1)
if [ -n "$left" ]; then
    echo "FAIL: $(basename "$program") left files in the temporary folder:" >&2
    echo "$left" >&2
    exit 1
fi
