"""Many runs at once with Dask: on this machine or on a cluster, unchanged.

    import calyx.dask
    table = calyx.dask.spectra_table(paths)      # a Dask DataFrame, one partition per run
    table.groupby("file")["tic"].sum().compute()
    counts = calyx.dask.map_runs(paths, len)     # a list, one result per run

Both run on the scheduler Dask uses at the time: without a client, Dask's
default local one (threads; Calyx releases the GIL while it reads); with a
``distributed.Client`` (connected to ``dask scheduler`` on another machine,
or to a ``LocalCluster``), on its workers. Each run is opened on the worker
that processes it, so the paths must name the files there (a shared
folder). A worker lost in the middle of a job costs only its runs, which
Dask computes again elsewhere.
"""

import os

import dask as _dask
import dask.dataframe as _dd
import numpy as _np
import pandas as _pd

import calyx as _calyx

__all__ = ["SPECTRA_META", "spectra_table", "map_runs"]

#: The columns and types of spectra_table(): those of Run.spectra_table(), then the file.
SPECTRA_META = _pd.DataFrame({
    "index": _pd.Series(dtype=_np.int64),
    "id": _pd.Series(dtype=object),
    "ms_level": _pd.Series(dtype=_np.int64),
    "rt": _pd.Series(dtype=_np.float64),
    "precursor_mz": _pd.Series(dtype=_np.float64),
    "charge": _pd.Series(dtype="Int64"),
    "peaks": _pd.Series(dtype=_np.int64),
    "mz_min": _pd.Series(dtype=_np.float64),
    "mz_max": _pd.Series(dtype=_np.float64),
    "tic": _pd.Series(dtype=_np.float64),
    "file": _pd.Series(dtype=object),
})


def _paths(paths):
    if isinstance(paths, (str, bytes, os.PathLike)):
        paths = [paths]
    paths = [os.fspath(path) for path in paths]
    if not paths:
        raise ValueError("no runs given")
    return paths


def _run_table(path):
    """The spectra table of one run, with its file: one partition."""
    with _calyx.open(path) as run:
        table = run.spectra_table()
    table["file"] = path
    return table


def spectra_table(paths):
    """The spectra of the runs as a Dask DataFrame, one partition per run in the order given.

    Columns: those of Run.spectra_table() (``calyx-info --spectra``) and
    ``file``, the path as given (SPECTRA_META). Each partition keeps its
    run's row numbers as index. Nothing is read until the frame is computed;
    a file that cannot be read then raises Calyx's error naming it.
    """
    return _dd.from_map(_run_table, _paths(paths), meta=SPECTRA_META,
                        label="calyx-spectra-table", enforce_metadata=False)


def _apply(function, path):
    with _calyx.open(path) as run:
        return function(run)


def map_runs(paths, function):
    """Calls function(run) on each run, opened on the worker, and returns the
    results as a list in the order of the paths.

    The function and its results travel between processes when a cluster
    runs them: they must pickle (a function of the run's tables and numbers
    does; a calyx.Spectrum does not outlive its run). Concatenate frames
    with pandas.concat.
    """
    tasks = [_dask.delayed(_apply)(function, path) for path in _paths(paths)]
    return list(_dask.compute(*tasks))
