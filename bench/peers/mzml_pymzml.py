"""pymzml as a peer in bench/peers/mzml_peers.sh: reads every spectrum of an
mzML file, decodes its m/z and intensity arrays and touches every value.
Prints the time of the reading loop alone (in-process), in seconds.
pymzml 2.5.2 (Debian) fails on MS-Numpress arrays (a TypeError in its
decoder), so the script reports that variant as failed.

Usage: python3 mzml_pymzml.py FILE [ROUNDS]   (prints the median of ROUNDS)
"""
import statistics
import sys
import time

import pymzml


def read_all(path):
    peaks = 0
    total = 0.0
    run = pymzml.run.Reader(path)
    start = time.perf_counter()
    for spectrum in run:
        mz = spectrum.mz
        intensity = spectrum.i
        total += float(mz.sum()) + float(intensity.sum())
        peaks += len(mz)
    return time.perf_counter() - start, peaks, total


def main():
    path = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 1
    times = []
    for _ in range(rounds):
        try:
            elapsed, peaks, total = read_all(path)
        except Exception as error:  # pylint: disable=broad-except
            print("failed: %s: %s" % (type(error).__name__, error))
            sys.exit(1)
        times.append(elapsed)
    print("%.3f s (median of %d), %d peaks, sum %.6g"
          % (statistics.median(times), rounds, peaks, total))


if __name__ == "__main__":
    main()
