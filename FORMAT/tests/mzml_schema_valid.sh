#!/bin/bash
# Writes the standard's example and an annotated spectrum again with
# MzMLFile::store (and streamed through MzMLWriter) and validates the results
# against the indexed mzML 1.1 schema. Usage: CONVERT DATA_DIR SCHEMA_DIR
set -euo pipefail
convert=$1 data=$2 schema=$3
if ! command -v xmllint > /dev/null; then
  echo "SKIP: xmllint not found (Debian package libxml2-utils)"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$convert" "$data/tiny.pwiz.1.1.mzML" "$work/out.mzML"
xmllint --noout --schema "$schema/mzML1.1.2_idx.xsd" "$work/out.mzML"
# Streamed, with the counts filled in at the end.
"$convert" --stream "$data/tiny.pwiz.1.1.mzML" "$work/streamed.mzML"
xmllint --noout --schema "$schema/mzML1.1.2_idx.xsd" "$work/streamed.mzML"
# Peak annotations as string data arrays.
"$convert" "$data/annotated.mzML" "$work/annotated.mzML"
xmllint --noout --schema "$schema/mzML1.1.2_idx.xsd" "$work/annotated.mzML"
"$convert" --stream "$data/annotated.mzML" "$work/annotated-streamed.mzML"
xmllint --noout --schema "$schema/mzML1.1.2_idx.xsd" "$work/annotated-streamed.mzML"
