# Type stubs of calyx.dask.
import os
from collections.abc import Callable, Iterable
from typing import TypeVar

import dask.dataframe as dd
import pandas as pd

from . import Run

_T = TypeVar("_T")
_Path = str | os.PathLike[str]

SPECTRA_META: pd.DataFrame

def spectra_table(paths: _Path | Iterable[_Path]) -> dd.DataFrame: ...
def map_runs(paths: _Path | Iterable[_Path], function: Callable[[Run], _T]) -> list[_T]: ...
