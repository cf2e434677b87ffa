#!/bin/bash
# Runs a console tutorial and checks its whole standard output, its empty
# standard error and its exit status 0; then again with extra arguments,
# which must change nothing.
# Usage: expect_output.sh PROGRAM EXPECTED_FILE
set -u
prog=$1 expected=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
for args in "" "--help extra 42"; do
    # shellcheck disable=SC2086
    "$prog" $args >"$work/out" 2>"$work/err" </dev/null
    status=$?
    if [ "$status" -ne 0 ]; then
        echo "FAIL: '$prog $args' exited with $status"; fail=1
    fi
    if ! cmp -s "$expected" "$work/out"; then
        echo "FAIL: '$prog $args' printed:"; od -c "$work/out" | head -20
        echo "expected:"; od -c "$expected" | head -20
        fail=1
    fi
    if [ -s "$work/err" ]; then
        echo "FAIL: '$prog $args' wrote to standard error:"; cat "$work/err"; fail=1
    fi
done
[ "$fail" -eq 0 ] && echo "PASS $(basename "$prog")"
exit "$fail"
