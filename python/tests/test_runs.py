"""Opening runs: formats by extension, streaming, random access, the peak
views and the spectra table of calyx-info."""

import gc
import io
import threading

import numpy as np
import pandas as pd
import pytest

import calyx
from conftest import DTA, MGF, MZML, MZML_GZ, run_program

TINY_IDS = ["scan=19", "scan=20", "scan=21", "sample=1 period=1 cycle=22 experiment=1"]


@pytest.mark.parametrize("path, format, ids, peaks", [
    (MZML, "mzML", TINY_IDS, [15, 10, 0, 15]),
    (MZML_GZ, "mzML", TINY_IDS, [15, 10, 0, 15]),
    (MGF, "MGF", ["first", "second"], [2, 1]),
    (DTA, "DTA", ["Tutorial_Spectrum1D.dta"], [67]),
])
def test_each_format_streams_and_indexes(path, format, ids, peaks):
    with calyx.open(str(path)) as run:
        assert run.format == format
        streamed = list(run)
        assert [s.native_id or s.title for s in streamed] == ids
        assert [len(s) for s in streamed] == peaks
        assert [s.index for s in streamed] == list(range(len(ids)))
        assert len(run) == len(ids)
        for i, s in enumerate(streamed):
            assert np.array_equal(run[i].mz, s.mz)
            assert np.array_equal(run[i - len(ids)].intensity, s.intensity)
            assert run.by_id(ids[i]).ms_level == s.ms_level
        with pytest.raises(IndexError, match=rf"spectrum index {len(ids)} is out of range"):
            run[len(ids)]
        with pytest.raises(KeyError):
            run.by_id("no such id")


def test_mgf_gz_reads_as_the_plain_file(mgf_gz):
    with calyx.open(str(mgf_gz)) as run, calyx.open(str(MGF)) as plain:
        assert [list(s.mz) for s in run] == [list(s.mz) for s in plain]


def test_spectrum_properties_of_an_ms2_spectrum():
    with calyx.open(str(MZML)) as run:
        s = run.by_id("scan=20")
        assert run[2].rt is None  # not given
    assert (s.ms_level, s.rt, s.native_id) == (2, 359.43, "scan=20")
    assert (s.precursor.mz, s.precursor.charge) == (445.34, 2)
    assert s.meta["filter string"] == "+ c d Full ms2  445.35@cid35.00 [ 110.00-905.00]"
    assert repr(s) == ("<calyx.Spectrum native_id='scan=20' ms_level=2 rt=359.43 "
                       "precursor_mz=445.34 peaks=10>")


def test_peak_arrays_view_the_spectrum_and_outlive_the_run():
    run = calyx.open(str(MZML))
    spectrum = run[1]
    mz, intensity = spectrum.mz, spectrum.intensity
    assert (mz.dtype, intensity.dtype) == (np.float64, np.float32)
    assert mz.base is spectrum and intensity.base is spectrum
    assert np.may_share_memory(mz, intensity)  # interleaved in one vector of peaks
    assert mz.strides == intensity.strides == (16,)
    assert not mz.flags.writeable
    expected = np.array(mz)
    del run, spectrum
    gc.collect()
    assert np.array_equal(mz, expected)  # the array keeps the spectrum alive
    assert list(intensity[:3]) == [20.0, 18.0, 16.0]


def test_peak_views_are_read_only_attributes():
    spectrum = calyx.Spectrum([100.0, 200.0], [1.0, 2.0])
    with pytest.raises(ValueError, match="read-only"):
        spectrum.intensity[0] = 5.0
    with pytest.raises(AttributeError):
        spectrum.mz = np.zeros(2)
    assert spectrum.mz.tolist() == [100.0, 200.0]
    assert "read-only view" in calyx.Spectrum.mz.__doc__
    assert "float32" in calyx.Spectrum.intensity.__doc__
    empty = calyx.Spectrum([], [])
    assert (empty.mz.shape, empty.intensity.shape) == ((0,), (0,))
    assert empty.mz.base is empty


def test_chromatograms():
    with calyx.open(str(MZML)) as run:
        chromatograms = run.chromatograms
    assert [(c.native_id, len(c)) for c in chromatograms] == [("tic", 15), ("sic", 10)]
    assert chromatograms[0].rt.dtype == np.float64
    assert calyx.open(str(MGF)).chromatograms == []


@pytest.mark.parametrize("path", [MZML, MGF, DTA], ids=["mzML", "MGF", "DTA"])
def test_spectra_table_equals_calyx_info(path):
    expected = pd.read_csv(io.StringIO(run_program("CALYX_INFO", "--spectra", path)), sep="\t",
                           dtype={"id": str}, float_precision="round_trip")
    table = calyx.open(str(path)).spectra_table()
    assert list(table.columns) == list(expected.columns) == list(calyx.SPECTRA_COLUMNS)
    assert list(table["id"]) == list(expected["id"])
    assert str(table["charge"].dtype) == "Int64"
    for column in expected.columns.drop("id"):
        got = table[column].astype("float64").to_numpy(na_value=np.nan)
        np.testing.assert_array_equal(got, expected[column].astype("float64"), err_msg=column)


def test_closed_run_refuses_use():
    with calyx.open(str(MZML)) as run:
        pass
    with pytest.raises(ValueError, match="I/O operation on a closed run"):
        len(run)


def test_two_threads_read_concurrently():
    run = calyx.open(str(MZML_GZ))
    expected = [float(s.mz.sum()) for s in run]
    results, errors = {}, []

    def read(name):
        try:
            sums = []
            for _ in range(20):
                sums = [float(s.mz.sum()) for s in run]
                assert [float(run[i].mz.sum()) for i in range(len(run))] == sums
            results[name] = sums
        except Exception as error:  # reported below
            errors.append(error)

    threads = [threading.Thread(target=read, args=(n,)) for n in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    assert results == {0: expected, 1: expected}
