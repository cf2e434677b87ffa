#!/bin/bash
# Whole-process time of loading a generated MGF file of 10,000 spectra of
# 100 peaks, 1,000,000 peak lines in all ("%.5f %.2f" lines, about 20 MB),
# beside `wc -l` on the same file; whole experiment and one spectrum at a
# time (--stream).
# Usage: bench/mgf_load.sh BUILD_DIR     (needs hyperfine)
set -euo pipefail
build=${1:-build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
file=$work/million.mgf
/usr/bin/python3 - "$file" <<'PY'
import random, sys
random.seed(7)
with open(sys.argv[1], "w") as out:
    out.write("COM=generated for bench/mgf_load.sh\n")
    for scan in range(10_000):
        out.write("BEGIN IONS\nTITLE=scan %d\nPEPMASS=%.5f %.1f\nCHARGE=2+\n"
                  "RTINSECONDS=%.3f\nSCANS=%d\n"
                  % (scan, random.uniform(400, 1500), random.uniform(1e4, 1e6),
                     scan * 0.35, scan))
        out.write("".join("%.5f %.2f\n" % (random.uniform(100, 2000), random.lognormvariate(8, 2))
                          for _ in range(100)))
        out.write("END IONS\n\n")
PY
echo "file: $(du -h "$file" | cut -f1), $(wc -l <"$file") lines"
hyperfine -N --warmup 3 --runs 20 "$build/bench/mgf_loader $file" \
    "$build/bench/mgf_loader --stream $file" "wc -l $file"
