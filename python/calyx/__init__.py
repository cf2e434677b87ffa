"""Calyx from Python: mass spectrometry runs, spectra, peptidoforms and annotation.

    import calyx
    with calyx.open("run.mzML") as run:
        for spectrum in run:
            spectrum.mz, spectrum.intensity   # numpy views, no copy
        table = run.spectra_table()           # pandas, as calyx-info --spectra

The compiled part is the extension _calyx; this package adds the tables
(pandas DataFrames with the columns the command-line programs print).
Further modules of the package sit beside this file.
"""

import numpy as _np
import pandas as _pd

from . import _calyx
from ._calyx import (
    Annotation,
    Chromatogram,
    Element,
    ElementNotFound,
    Error,
    FileNotFound,
    IndexOverflow,
    InvalidValueError,
    Modification,
    ParseError,
    Peptidoform,
    Precursor,
    Residue,
    Run,
    Spectrum,
    SpectrumIterator,
    UnableToCreateFile,
    element,
    modification,
    open,  # noqa: A004 (calyx.open opens a run, as the module's entry point)
    residue,
    write,
)

# Not "open": `from calyx import *` keeps the built-in open; call calyx.open.
__all__ = [
    "Annotation",
    "Chromatogram",
    "Element",
    "ElementNotFound",
    "Error",
    "FileNotFound",
    "IndexOverflow",
    "InvalidValueError",
    "Modification",
    "ParseError",
    "Peptidoform",
    "Precursor",
    "Residue",
    "Run",
    "Spectrum",
    "SpectrumIterator",
    "UnableToCreateFile",
    "SPECTRA_COLUMNS",
    "FRAGMENT_COLUMNS",
    "ANNOTATION_COLUMNS",
    "annotate",
    "element",
    "modification",
    "residue",
    "write",
]

#: The columns of ``calyx-info --spectra``, in its order.
SPECTRA_COLUMNS = ("index", "id", "ms_level", "rt", "precursor_mz", "charge", "peaks",
                   "mz_min", "mz_max", "tic")
#: The columns of ``calyx-fragments``, in its order.
FRAGMENT_COLUMNS = ("ion", "charge", "loss", "mz", "annotation")
#: The columns of ``Annotation.to_frame()``.
ANNOTATION_COLUMNS = ("peak", "mz", "intensity", "ion", "series", "length", "charge", "loss",
                      "theoretical_mz", "error", "unit", "mzpaf")


def _spectra_table(self):
    """One row per spectrum in file order, with the columns of ``calyx-info --spectra``.

    index (from 0), id (native ID; MGF and DTA: the title or file name),
    ms_level, rt (s), precursor_mz, charge, peaks, mz_min, mz_max and tic (sum
    of the intensities). A value that is not known is NaN (charge: <NA>, a
    nullable integer). The file is read once, one spectrum at a time.
    """
    columns = self._spectra_columns()
    known = columns.pop("charge_known")
    columns["charge"] = _pd.arrays.IntegerArray(columns["charge"], ~known)
    return _pd.DataFrame({name: columns[name] for name in SPECTRA_COLUMNS})


Run.spectra_table = _spectra_table


def _fragments(self, ions="by", max_charge=2, losses=False):
    """The theoretical fragment ions as a DataFrame with the columns of ``calyx-fragments``.

    ion (series and length, e.g. b3), charge, loss (H2O, NH3, H3PO4 or empty),
    mz (monoisotopic, Th) and annotation (mzPAF): by series, length, charge,
    loss. ions: series letters among abcxyz; max_charge: charges 1 to it;
    losses: also the ions less water, ammonia and phosphoric acid.
    """
    columns = self._fragment_columns(ions, max_charge, losses)
    return _pd.DataFrame({name: columns[name] for name in FRAGMENT_COLUMNS})


Peptidoform.fragments = _fragments


def _to_frame(self):
    """The matches as a DataFrame, one row per match in peak order.

    Columns: peak (index), mz (observed), intensity, ion, series, length,
    charge, loss, theoretical_mz, error (observed - theoretical, in unit),
    unit ('ppm' or 'Da') and mzpaf (the match in mzPAF with its error).
    """
    columns = self.arrays
    return _pd.DataFrame({name: columns[name] for name in ANNOTATION_COLUMNS})


def _counts(self):
    """Matches per ion series and charge: a DataFrame with series, charge, matches."""
    rows = self._counts()
    return _pd.DataFrame(rows, columns=["series", "charge", "matches"]).astype(
        {"charge": "int64", "matches": "int64"})


Annotation.to_frame = _to_frame
Annotation.counts = _counts


def annotate(spectrum, peptidoform, *, tolerance="20 ppm", ions="by", max_charge=None,
             losses=False, peak="closest"):
    """Annotates the spectrum's peaks with the peptidoform's fragment ions.

    peptidoform: a calyx.Peptidoform or its ProForma text. tolerance: "20 ppm",
    "20ppm", "0.02 Da" (unit in any case). ions: series letters among abcxyz.
    max_charge: default the peptidoform's charge - 1, at least 1. peak:
    "closest" or "most intense" peak within the tolerance. Returns a
    calyx.Annotation, also kept with the spectrum (spectrum.annotation),
    which calyx.write writes as mzPAF arrays.
    """
    if isinstance(peptidoform, str):
        peptidoform = Peptidoform(peptidoform)
    return _calyx.annotate(spectrum, peptidoform, tolerance=tolerance, ions=ions,
                           max_charge=max_charge, losses=losses, peak=peak)


del _np
