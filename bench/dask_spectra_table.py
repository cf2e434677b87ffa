"""The spectra table of generated runs with calyx.dask on a local cluster of
1 and of 2 worker processes (one thread each), beside the serial loop.

    PYTHONPATH=build/python python3 bench/dask_spectra_table.py build/tools/make_demo_run \\
        [--runs 8] [--spectra 2000] [--peaks 2000] [--rounds 5] [--folder DIR]

The runs are written once by make_demo_run (indexed mzML) into --folder (a
temporary folder by default). Each round starts a cluster per worker count,
computes the table once to warm it (workers importing calyx, the files in
the page cache) and then times one computation; the rounds alternate the
worker counts so that a passing load falls on both. Beside them, the same
loop split over a pool of 2 plain processes against a pool of 1 (no Dask)
shows what the machine itself gives for a second process in that round.
Prints the times and the ratios of the medians.
"""

import argparse
import logging
import multiprocessing
import os
import pathlib
import statistics
import subprocess
import tempfile
import time

import pandas as pd
from distributed import Client, LocalCluster

import calyx
import calyx.dask


def make_runs(tool, folder, count, spectra, peaks):
    paths = []
    for i in range(count):
        path = folder / f"run{i}.mzML"
        if not path.exists():
            subprocess.run([tool, str(path), str(spectra), str(peaks)], check=True,
                           stdout=subprocess.DEVNULL)
        paths.append(str(path))
    return paths


def serial(paths):
    frames = []
    for path in paths:
        with calyx.open(path) as run:
            frame = run.spectra_table()
        frame["file"] = path
        frames.append(frame)
    return pd.concat(frames)


def timed_on_pool(paths, processes):
    """The serial loop over the runs split among a warm pool of plain processes."""
    with multiprocessing.Pool(processes) as pool:
        pool.map(serial, [[path] for path in paths])  # warm-up: imports, page cache
        start = time.perf_counter()
        pool.map(serial, [[path] for path in paths], chunksize=1)
        return time.perf_counter() - start


def timed_on_cluster(paths, workers, expected):
    with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                      host="127.0.0.1", dashboard_address=None,
                      silence_logs=logging.ERROR) as cluster, Client(cluster):
        calyx.dask.spectra_table(paths).compute()  # warm-up
        start = time.perf_counter()
        table = calyx.dask.spectra_table(paths).compute()
        elapsed = time.perf_counter() - start
    pd.testing.assert_frame_equal(table, expected)
    return elapsed


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("make_demo_run")
    parser.add_argument("--runs", type=int, default=8)
    parser.add_argument("--spectra", type=int, default=2000)
    parser.add_argument("--peaks", type=int, default=2000)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--folder")
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as temporary:
        folder = pathlib.Path(args.folder or temporary)
        folder.mkdir(parents=True, exist_ok=True)
        paths = make_runs(args.make_demo_run, folder, args.runs, args.spectra, args.peaks)
        size = sum(os.path.getsize(p) for p in paths) / 1e6
        print(f"{args.runs} runs of {args.spectra} spectra x {args.peaks} peaks, "
              f"{size:.0f} MB of mzML")
        expected = serial(paths)  # also fills the page cache
        times = {"serial": [], 1: [], 2: [], "pool 1": [], "pool 2": []}
        for r in range(args.rounds):
            start = time.perf_counter()
            serial(paths)
            times["serial"].append(time.perf_counter() - start)
            for workers in ((1, 2) if r % 2 == 0 else (2, 1)):
                times[workers].append(timed_on_cluster(paths, workers, expected))
                times[f"pool {workers}"].append(timed_on_pool(paths, workers))
            print(f"round {r + 1}: serial {times['serial'][-1]:.2f} s, "
                  f"1 worker {times[1][-1]:.2f} s, 2 workers {times[2][-1]:.2f} s; "
                  f"pool of 1 {times['pool 1'][-1]:.2f} s, pool of 2 {times['pool 2'][-1]:.2f} s")
        median = {key: statistics.median(value) for key, value in times.items()}
        print(f"medians: serial {median['serial']:.2f} s, 1 worker {median[1]:.2f} s, "
              f"2 workers {median[2]:.2f} s; 2 workers against 1: "
              f"{median[1] / median[2]:.2f}x; plain processes, 2 against 1: "
              f"{median['pool 1'] / median['pool 2']:.2f}x")


if __name__ == "__main__":
    main()
