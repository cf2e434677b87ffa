"""calyx.dask: the spectra table and map_runs on Dask's local scheduler and
on a cluster of two worker processes, equal to the serial result, and
complete when a worker dies in the middle of a job."""

import os
import signal
import threading
import time

import pandas as pd
import pytest
from distributed import Client, LocalCluster

import calyx
import calyx.dask
from conftest import DTA, MGF, MZML, MZML_GZ

PATHS = [str(path) for path in (MZML, MZML_GZ, MGF, DTA)]


def serial_table(paths):
    frames = []
    for path in paths:
        with calyx.open(path) as run:
            frame = run.spectra_table()
        frame["file"] = path
        frames.append(frame)
    return pd.concat(frames)


def serial_map(paths, function):
    results = []
    for path in paths:
        with calyx.open(path) as run:
            results.append(function(run))
    return results


def ids(run):
    return list(run.spectra_table()["id"])


@pytest.fixture(scope="module")
def cluster():
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                      dashboard_address=None) as cluster:
        yield cluster


@pytest.fixture
def client(cluster):
    with Client(cluster) as client:
        yield client


def test_local_scheduler():
    table = calyx.dask.spectra_table(PATHS)
    assert table.npartitions == len(PATHS)
    assert list(table.columns) == [*calyx.SPECTRA_COLUMNS, "file"]
    result = table.compute()
    pd.testing.assert_frame_equal(result, serial_table(PATHS))
    pd.testing.assert_series_equal(result.dtypes, calyx.dask.SPECTRA_META.dtypes)
    assert calyx.dask.map_runs(PATHS, ids) == serial_map(PATHS, ids)
    # One path alone, as a str or a path object.
    assert calyx.dask.map_runs(DTA, len) == [1]
    assert len(calyx.dask.spectra_table(MGF).compute()) == 2


def test_errors(tmp_path):
    with pytest.raises(ValueError, match="^no runs given$"):
        calyx.dask.spectra_table([])
    with pytest.raises(ValueError, match="^no runs given$"):
        calyx.dask.map_runs([], len)
    missing = str(tmp_path / "missing.mzML")
    table = calyx.dask.spectra_table([MGF, missing])  # nothing read yet
    with pytest.raises(calyx.FileNotFound) as error:
        table.compute()
    assert missing in str(error.value)
    with pytest.raises(calyx.FileNotFound):
        calyx.dask.map_runs([missing], len)


def test_cluster_equals_serial(client):
    table = calyx.dask.spectra_table(PATHS)
    pd.testing.assert_frame_equal(table.compute(), serial_table(PATHS))
    assert calyx.dask.map_runs(PATHS, ids) == serial_map(PATHS, ids)
    # The runs were opened in the worker processes, not here.
    workers = set(client.run(os.getpid).values())
    pids = calyx.dask.map_runs(PATHS, lambda run: os.getpid())
    assert set(pids) <= workers and os.getpid() not in pids


def test_worker_killed_mid_job(client, tmp_path):
    log = tmp_path / "log.txt"
    log.touch()

    def slow_count(run):
        with open(log, "a", encoding="utf-8") as out:
            out.write(f"start {os.getpid()}\n")
        time.sleep(0.5)
        with open(log, "a", encoding="utf-8") as out:
            out.write(f"end {os.getpid()}\n")
        return len(run)

    killed = []

    def kill_a_busy_worker():
        # The first process that started a run loses it while it sleeps.
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            for line in log.read_text(encoding="utf-8").splitlines():
                if line.startswith("start "):
                    pid = int(line.split()[1])
                    os.kill(pid, signal.SIGKILL)
                    killed.append(pid)
                    return
            time.sleep(0.02)

    paths = PATHS * 2
    killer = threading.Thread(target=kill_a_busy_worker)
    killer.start()
    result = calyx.dask.map_runs(paths, slow_count)
    killer.join()
    assert result == serial_map(paths, len)
    assert len(killed) == 1
    events = log.read_text(encoding="utf-8").splitlines()
    started = events.count(f"start {killed[0]}")
    ended = events.count(f"end {killed[0]}")
    assert started > ended  # a run was lost with the worker and computed again
    assert sum(event.startswith("end ") for event in events) >= len(paths)
