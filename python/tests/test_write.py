"""Writing spectra made from numpy arrays and reading them back."""

import numpy as np
import pytest

import calyx
from conftest import MZML


def made_spectra():
    return [
        calyx.Spectrum(np.array([100.5, 200.25, 300.125]), np.array([1.0, 2.5, 3.0]),
                       ms_level=2, rt=12.5, native_id="scan=1", precursor_mz=445.5,
                       precursor_charge=2),
        calyx.Spectrum([150.0], [7.0], ms_level=2, rt=13.0, native_id="scan=2",
                       precursor_mz=500.25),
    ]


@pytest.mark.parametrize("name", ["out.mzML", "out.mzML.gz", "out.mgf", "out.mgf.gz"])
def test_round_trip(tmp_path, name):
    path = tmp_path / name
    assert calyx.write(str(path), made_spectra()) == 2
    with calyx.open(str(path)) as run:
        back = list(run)
    for written, read in zip(made_spectra(), back):
        assert np.array_equal(read.mz, written.mz)
        assert np.array_equal(read.intensity, written.intensity)
        assert (read.ms_level, read.rt) == (written.ms_level, written.rt)
        assert read.precursor.mz == written.precursor.mz
        assert read.precursor.charge == written.precursor.charge
    assert [p.name for p in tmp_path.iterdir()] == [name]  # no temporary left


def test_copy_of_a_run_keeps_the_peaks(tmp_path):
    path = tmp_path / "copy.mzML"
    with calyx.open(str(MZML)) as run:
        calyx.write(str(path), run)
        expected = [np.array(s.mz) for s in run]
    assert [list(s.mz) for s in calyx.open(str(path))] == [list(m) for m in expected]


@pytest.mark.parametrize("mz, intensity, message", [
    ([1.0, 2.0], [1.0], "mz holds 2 values and intensity 1; a spectrum needs one of each per peak"),
    ([1.0], [1e300], "intensity 1e+300 of peak 0 is beyond the range of a 32-bit float"),
    ([[1.0]], [[1.0]], "mz and intensity must be one-dimensional arrays"),
])
def test_spectrum_from_bad_arrays(mz, intensity, message):
    with pytest.raises(ValueError) as error:
        calyx.Spectrum(mz, intensity)
    assert str(error.value) == message


def test_failed_write_leaves_the_target(tmp_path):
    path = tmp_path / "out.mzML"
    path.write_text("old")

    def spectra():
        yield made_spectra()[0]
        raise RuntimeError("stopped")

    with pytest.raises(RuntimeError, match="stopped"):
        calyx.write(str(path), spectra())
    assert path.read_text() == "old"
    assert [p.name for p in tmp_path.iterdir()] == ["out.mzML"]
