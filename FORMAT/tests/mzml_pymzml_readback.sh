#!/bin/bash
# Writes the standard's example and an annotated spectrum again with
# MzMLFile::store (and streamed through MzMLWriter) and reads the results
# with pymzml.
# Usage: CONVERT DATA_DIR SCRIPT
set -euo pipefail
convert=$1 data=$2 script=$3
# Debian's python3-pymzml belongs to the system interpreter, which another
# python3 earlier in PATH may hide.
python=
for candidate in python3 /usr/bin/python3; do
  if "$candidate" -c 'import pymzml' 2> /dev/null; then
    python=$candidate
    break
  fi
done
if [ -z "$python" ]; then
  echo "SKIP: python3 module pymzml not found (Debian package python3-pymzml)"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$convert" "$data/tiny.pwiz.1.1.mzML" "$work/out.mzML"
"$python" "$script" "$work/out.mzML"
"$convert" --stream "$data/tiny.pwiz.1.1.mzML" "$work/streamed.mzML"
"$python" "$script" "$work/streamed.mzML"
# Peak annotations (string data arrays) written again.
"$convert" "$data/annotated.mzML" "$work/annotated.mzML"
"$python" "$script" --annotated "$work/annotated.mzML"
