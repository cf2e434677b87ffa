#!/bin/bash
# Installs a built Calyx into a scratch prefix, builds the consumer project
# against it and runs its program on the installed tutorial data.
# Usage: tests/consumer/run.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
cmake -S "$here" -B "$work/build" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/build" >/dev/null
out=$("$work/build/peak_summary" "$work/prefix/share/calyx/data/Tutorial_Spectrum1D.dta")
echo "$out"
[[ "$out" == "Tutorial_Spectrum1D.dta: "*" peaks, m/z "* ]] || { echo "FAIL: unexpected output" >&2; exit 1; }
if [ -x "$work/build/viewer_summary" ]; then
    gui=$("$work/build/viewer_summary" "$work/prefix/share/calyx/data/Tutorial_Spectrum1D.dta" 2>/dev/null)
    echo "$gui"
    [[ "$gui" == "widget 800x500 shows "*" peaks" ]] || { echo "FAIL: unexpected GUI output" >&2; exit 1; }
fi
# The installed tutorials run from the prefix alone.
[ "$("$work/prefix/bin/range_tutorial" | head -n1)" = "min 0: 1" ] || { echo "FAIL: installed range_tutorial" >&2; exit 1; }
echo "PASS consumer project against an installed Calyx"
