"""The Python module as a reader, for bench/peers/python_peers.sh.

  python3 python_iterate.py write-small FILE     writes 90,000 spectra of 300 peaks
                                                 (zlib mzML, through calyx.write)
  python3 python_iterate.py iterate FILE [ROUNDS] iterates every spectrum with
                                                 calyx.open, touching every m/z and
                                                 intensity (numpy sums); prints the
                                                 median time of the loop alone

Run with PYTHONPATH set to the build tree's python folder.
"""
import statistics
import sys
import time

import numpy as np

import calyx


def write_small(path):
    rng = np.random.default_rng(7)
    mz = np.sort(rng.uniform(100.0, 2000.0, 300))
    intensity = rng.uniform(1.0, 1e4, 300).astype(np.float32)

    def spectra():
        for i in range(90_000):
            yield calyx.Spectrum(mz + i * 1e-6, intensity, ms_level=2, rt=float(i),
                                 native_id="scan=%d" % (i + 1), precursor_mz=500.0,
                                 precursor_charge=2)

    calyx.write(path, spectra())


def iterate(path):
    peaks = 0
    total = 0.0
    start = time.perf_counter()
    with calyx.open(path) as run:
        for spectrum in run:
            mz = spectrum.mz
            total += float(mz.sum()) + float(spectrum.intensity.sum())
            peaks += len(mz)
    return time.perf_counter() - start, peaks, total


def main():
    mode, path = sys.argv[1], sys.argv[2]
    if mode == "write-small":
        write_small(path)
        return
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 1
    times = []
    for _ in range(rounds):
        elapsed, peaks, total = iterate(path)
        times.append(elapsed)
    print("%.3f s (median of %d), %d peaks, sum %.6g"
          % (statistics.median(times), rounds, peaks, total))


if __name__ == "__main__":
    main()
