"""Figures: sticks coloured by ion series, labels, the sequence with its
cleavage hooks, the mirror, drawn on the axis given (Agg, no display)."""

import matplotlib

matplotlib.use("Agg")

import matplotlib.colors as mcolors  # noqa: E402
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
import pytest  # noqa: E402
from matplotlib.collections import LineCollection  # noqa: E402
from matplotlib.lines import Line2D  # noqa: E402

import calyx  # noqa: E402
import calyx.plot  # noqa: E402
from conftest import DTA  # noqa: E402

PEPTIDE = "LVNELTEFAK/2"


@pytest.fixture
def annotated():
    with calyx.open(str(DTA)) as run:
        spectrum = run[0]
    return spectrum, calyx.annotate(spectrum, PEPTIDE, tolerance="20 ppm", ions="aby",
                                    losses=True)


@pytest.fixture
def axis():
    figure, ax = plt.subplots(figsize=(8, 4))
    yield ax
    plt.close(figure)


def sticks(ax):
    """(m/z, top, colour) of every stick drawn."""
    rows = []
    for collection in ax.collections:
        if isinstance(collection, LineCollection):
            for segment, color in zip(collection.get_segments(), collection.get_colors()):
                rows.append((segment[0][0], segment[1][1], mcolors.to_hex(color)))
    return rows


def label_texts(ax):
    return [text.get_text() for text in ax.texts if text.get_fontsize() == 8]


def sequence_texts(ax):
    return [text.get_text() for text in ax.texts if text.get_fontsize() == 11]


def hooks(ax):
    """Colours of the cleavage hooks (lines drawn outside the plot)."""
    return [mcolors.to_hex(artist.get_color()) for artist in ax.get_children()
            if isinstance(artist, Line2D) and not artist.get_clip_on()]


def test_annotated_spectrum(annotated, axis):
    spectrum, annotation = annotated
    assert calyx.plot.spectrum(axis, spectrum, annotation) is axis
    drawn = sticks(axis)
    assert len(drawn) == len(spectrum)
    assert max(top for _, top, _ in drawn) == pytest.approx(100.0)
    frame = annotation.to_frame().drop_duplicates("peak")
    colors = {mz: color for mz, _, color in drawn}
    for row in frame.itertuples():
        assert colors[row.mz] == calyx.plot.ION_COLORS[row.series]
    unexplained = set(range(len(spectrum))) - set(frame["peak"])
    assert {colors[spectrum.mz[p]] for p in unexplained} == {calyx.plot.UNMATCHED_COLOR}
    labels = label_texts(axis)
    assert sorted(labels) == sorted(calyx.plot.ion_label(t) for t in frame["mzpaf"])
    assert "y6-H₂O" in labels and "b2" in labels
    assert sequence_texts(axis) == list("LVNELTEFAK")
    coverage = annotation.coverage
    expected = ([calyx.plot.ION_COLORS["b"]] * sum(coverage["n_terminal"]) +
                [calyx.plot.ION_COLORS["y"]] * sum(coverage["c_terminal"]))
    assert hooks(axis) == expected
    assert axis.get_xlabel() == "m/z"


def test_annotation_kept_with_the_spectrum_is_drawn(annotated, axis):
    spectrum, annotation = annotated
    calyx.plot.spectrum(axis, spectrum)
    assert len(label_texts(axis)) == len(annotation.to_frame().drop_duplicates("peak"))
    # The kept annotation does not know its peptidoform: no sequence.
    assert sequence_texts(axis) == [] and hooks(axis) == []


def test_plain_spectrum_and_mismatched_annotation(axis):
    spectrum = calyx.Spectrum(np.array([100.0, 200.0, 300.0]), np.array([1.0, 4.0, 2.0]))
    calyx.plot.spectrum(axis, spectrum)
    assert [(mz, top) for mz, top, _ in sticks(axis)] == [(100.0, 25.0), (200.0, 100.0),
                                                          (300.0, 50.0)]
    assert {color for _, _, color in sticks(axis)} == {calyx.plot.PEAK_COLOR}
    assert len(axis.texts) == 0 and hooks(axis) == []
    with calyx.open(str(DTA)) as run:
        other = calyx.annotate(run[0], PEPTIDE)
    with pytest.raises(ValueError) as error:
        calyx.plot.spectrum(axis, spectrum, other)
    assert str(error.value) == ("the annotation is of a spectrum of 67 peaks, "
                                "not of this one of 3 peaks")


def test_mirror(annotated, axis):
    spectrum, annotation = annotated
    plain = calyx.Spectrum(np.array([150.0, 500.0]), np.array([10.0, 20.0]))
    assert calyx.plot.mirror(axis, spectrum, plain, top_annotation=annotation) is axis
    drawn = sticks(axis)
    assert len(drawn) == len(spectrum) + 2
    up = [top for _, top, _ in drawn[:len(spectrum)]]
    down = [(mz, top) for mz, top, _ in drawn[len(spectrum):]]
    assert min(up) > 0 and max(up) == pytest.approx(100.0)
    assert down == [(150.0, -50.0), (500.0, -100.0)]
    assert axis.get_ylim() == (-112, 112)
    assert axis.yaxis.get_major_formatter()(-50, 0) == "50"
    assert sequence_texts(axis) == list("LVNELTEFAK")
    assert len(hooks(axis)) == annotation.coverage["covered"] + sum(
        n and c for n, c in zip(annotation.coverage["n_terminal"],
                                annotation.coverage["c_terminal"]))


@pytest.mark.parametrize("mzpaf, label", [
    ("y7/0.1ppm", "y7"), ("y7^2/-1.2ppm", "y7²⁺"), ("b12-H2O^3", "b12-H₂O³⁺"),
    ("y6-NH3", "y6-NH₃"), ("y3^x", "y3^x"),
])
def test_ion_label(mzpaf, label):
    assert calyx.plot.ion_label(mzpaf) == label


@pytest.mark.parametrize("proforma, residues", [
    ("PEPTIDE/2", list("PEPTIDE")),
    ("PEM[Oxidation]TIDE/2", ["P", "E", "M*", "T", "I", "D", "E"]),
    ("[Acetyl]-S[+79.966][Phospho]EK", ["S*", "E", "K"]),
    ("<[Carbamidomethyl]@C>CAR", list("CAR")),
])
def test_sequence_residues(proforma, residues):
    assert calyx.plot._residues(proforma) == residues
