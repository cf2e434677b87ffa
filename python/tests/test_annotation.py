"""Annotating a spectrum: matches, mzPAF texts, counts, coverage, the
tolerance text, and the mzPAF arrays written to mzML and read back."""

import numpy as np
import pytest

import calyx

PEPTIDE = "PEPTIDEK/2"


def fragment_spectrum():
    """Peaks at b2, y3 (+2 ppm), y3^2 and one unexplained peak."""
    ions = calyx.Peptidoform(PEPTIDE).fragments(ions="by", max_charge=1).set_index("annotation")
    mz = [float(ions.loc["b2", "mz"]), 300.0, float(ions.loc["y3", "mz"]) * (1 + 2e-6)]
    return calyx.Spectrum(np.array(mz), np.array([100.0, 50.0, 300.0]), native_id="scan=1",
                          precursor_mz=calyx.Peptidoform(PEPTIDE).mz(), precursor_charge=2)


def test_annotation_matches_and_mzpaf():
    spectrum = fragment_spectrum()
    annotation = calyx.annotate(spectrum, PEPTIDE, tolerance="5 ppm")
    frame = annotation.to_frame()
    assert list(frame.columns) == list(calyx.ANNOTATION_COLUMNS)
    assert list(frame["peak"]) == [0, 2]
    assert list(frame["ion"]) == ["b2", "y3"]
    assert list(frame["series"]) == ["b", "y"]
    assert list(frame["length"]) == [2, 3]
    assert list(frame["unit"]) == ["ppm", "ppm"]
    assert frame["error"][1] == pytest.approx(2.0, abs=1e-6)
    assert list(frame["mzpaf"]) == ["b2/0.0ppm", "y3/2.0ppm"]
    assert [annotation.mzpaf(p) for p in range(3)] == ["b2/0.0ppm", "", "y3/2.0ppm"]
    assert annotation.explained_intensity == pytest.approx(400 / 450)
    assert annotation.coverage["n_terminal"][1] and annotation.coverage["c_terminal"][4]
    counts = annotation.counts()
    assert counts.values.tolist() == [["b", 1, 1], ["y", 1, 1]]
    assert np.array_equal(annotation.arrays["peak"], [0, 2])
    assert spectrum.annotation.mzpaf(2) == "y3/2.0ppm"


@pytest.mark.parametrize("tolerance, matches", [
    ("5 ppm", 2), ("5ppm", 2), ("1PPM", 1), ("0.02 Da", 2), ("0.00001da", 1),
])
def test_tolerance_text(tolerance, matches):
    assert len(calyx.annotate(fragment_spectrum(), PEPTIDE, tolerance=tolerance)) == matches


@pytest.mark.parametrize("tolerance, message", [
    ("20", "tolerance '20' needs a unit: ppm or Da"),
    ("x ppm", "tolerance 'x ppm' is not a number with ppm or Da"),
    ("-1 ppm", "tolerance '-1 ppm' must be at least 0 (and below 1e6 ppm)"),
])
def test_bad_tolerance(tolerance, message):
    with pytest.raises(ValueError) as error:
        calyx.annotate(fragment_spectrum(), PEPTIDE, tolerance=tolerance)
    assert str(error.value) == message


def test_peak_choice_and_charge_default():
    spectrum = fragment_spectrum()
    with pytest.raises(ValueError, match="peak must be 'closest' or 'most intense', not 'x'"):
        calyx.annotate(spectrum, PEPTIDE, peak="x")
    most = calyx.annotate(spectrum, PEPTIDE, tolerance="0.5 Da", peak="most intense")
    assert set(most.to_frame()["charge"]) == {1}  # charge 2 - 1


@pytest.mark.parametrize("name", ["annotated.mzML", "annotated.mzML.gz"])
def test_annotated_spectrum_written_reads_back(tmp_path, name):
    spectrum = fragment_spectrum()
    calyx.annotate(spectrum, PEPTIDE, tolerance="5 ppm")
    path = tmp_path / name
    assert calyx.write(str(path), [spectrum]) == 1
    with calyx.open(str(path)) as run:
        back = run[0].annotation
    assert [back.mzpaf(p) for p in range(3)] == ["b2/0.0ppm", "", "y3/2.0ppm"]
    assert back.peptidoform is None and back.coverage is None
