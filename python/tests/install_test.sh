#!/bin/bash
# Installs a built Calyx into a scratch prefix and imports the installed
# module calyx from there alone: its files, and the run path to libCalyx.
# Usage: python/tests/install_test.sh BUILD_DIR PYTHON DATA_FILE
set -euo pipefail
build=$1
python=$2
data=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
site=$(cmake -L -N "$build" | sed -n 's/^CALYX_PYTHON_INSTALL_DIR:PATH=//p')
[[ "$site" != /* ]] || { echo "SKIP: CALYX_PYTHON_INSTALL_DIR is absolute ($site)"; exit 0; }
for file in __init__.py __init__.pyi py.typed; do
    [ -f "$work/prefix/$site/calyx/$file" ] || { echo "FAIL: $file not installed" >&2; exit 1; }
done
out=$(cd "$work" && env -u LD_LIBRARY_PATH PYTHONPATH="$work/prefix/$site" "$python" -c '
import sys, calyx
print(calyx.__file__.startswith(sys.argv[1]), len(calyx.open(sys.argv[2])))' "$work/prefix" "$data")
[ "$out" = "True 4" ] || { echo "FAIL: installed module printed '$out'" >&2; exit 1; }
echo "PASS installed Python module"
