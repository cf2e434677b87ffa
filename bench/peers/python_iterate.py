"""The Python module as a reader (bench/README.md, "Python module").

  python3 python_iterate.py write-small FILE     writes 90,000 spectra of 300 peaks
                                                 (zlib mzML, through calyx.write)
  python3 python_iterate.py iterate FILE [ROUNDS] [TOUCH]
                                                 iterates every spectrum with
                                                 calyx.open; prints the medians of
                                                 the wall and the CPU time (the
                                                 process's) of the loop alone.
                                                 TOUCH: sums (the default: numpy sums
                                                 of every m/z and intensity), views
                                                 (the two views made, nothing read)
                                                 or bare (the spectra only)
  python3 python_iterate.py numpy-sums [ROUNDS]  numpy's own cost of the sums: the
                                                 loop of `iterate` over 90,000
                                                 spectra of 300 peaks, on two
                                                 strided views made once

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


def iterate(path, touch):
    peaks = 0
    total = 0.0
    start, cpu_start = time.perf_counter(), time.process_time()
    with calyx.open(path) as run:
        if touch == "sums":
            for spectrum in run:
                mz = spectrum.mz
                total += float(mz.sum()) + float(spectrum.intensity.sum())
                peaks += len(mz)
        elif touch == "views":
            for spectrum in run:
                mz = spectrum.mz
                intensity = spectrum.intensity
                peaks += len(mz)
        else:
            for spectrum in run:
                pass
    return time.perf_counter() - start, time.process_time() - cpu_start, peaks, total


def numpy_sums():
    # The same memory layout as a spectrum's views: m/z (float64) and
    # intensity (float32) interleaved in 16-byte peaks.
    peaks = np.zeros(300, dtype=[("mz", "f8"), ("intensity", "f4"), ("pad", "f4")])
    mz_view, intensity_view = peaks["mz"], peaks["intensity"]
    assert mz_view.strides == (16,) and intensity_view.strides == (16,)
    views = [(mz_view, intensity_view)] * 90_000
    peaks_seen = 0
    total = 0.0
    start, cpu_start = time.perf_counter(), time.process_time()
    for mz, intensity in views:
        total += float(mz.sum()) + float(intensity.sum())
        peaks_seen += len(mz)
    return time.perf_counter() - start, time.process_time() - cpu_start, peaks_seen, total


def main():
    mode = sys.argv[1]
    if mode == "write-small":
        write_small(sys.argv[2])
        return
    if mode == "numpy-sums":
        rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 1
        measure = numpy_sums
    else:
        path = sys.argv[2]
        rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 1
        touch = sys.argv[4] if len(sys.argv) > 4 else "sums"
        if touch not in ("sums", "views", "bare"):
            sys.exit("TOUCH is sums, views or bare, not " + touch)

        def measure():
            return iterate(path, touch)

    times, cpu_times = [], []
    for _ in range(rounds):
        elapsed, cpu, peaks, total = measure()
        times.append(elapsed)
        cpu_times.append(cpu)
    print("%.3f s (median of %d; CPU %.3f s), %d peaks, sum %.6g"
          % (statistics.median(times), rounds, statistics.median(cpu_times), peaks, total))


if __name__ == "__main__":
    main()
