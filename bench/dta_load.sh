#!/bin/bash
# Whole-process time of loading a generated 1,000,000-peak DTA file
# ("%.5f %.2f" lines, about 18 MB) beside `wc -l` on the same file, and
# numpy's loadtxt parse time (in-process) on the same peak lines.
# Usage: bench/dta_load.sh BUILD_DIR     (needs hyperfine and python3-numpy)
set -euo pipefail
build=${1:-build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
file=$work/million.dta
/usr/bin/python3 - "$file" <<'PY'
import random, sys
random.seed(7)
with open(sys.argv[1], "w") as out:
    out.write("1021.49200 2\n")
    for _ in range(1_000_000):
        out.write("%.5f %.2f\n" % (random.uniform(100, 2000), random.lognormvariate(8, 2)))
PY
echo "file: $(du -h "$file" | cut -f1), $(wc -l <"$file") lines"
hyperfine -N --warmup 3 --runs 20 "$build/bench/dta_loader $file" "wc -l $file"
/usr/bin/python3 - "$file" <<'PY'
import os, sys, time
import numpy as np
path = sys.argv[1]
best = float("inf")
for _ in range(3):
    start = time.perf_counter()
    data = np.loadtxt(path, skiprows=1)
    best = min(best, time.perf_counter() - start)
size = os.path.getsize(path)
print("numpy.loadtxt: %.1f ms (best of 3), %.1f MB/s, %d peaks" % (best * 1e3, size / best / 1e6, len(data)))
PY
