"""Figures of spectra on a matplotlib axis, drawn as the viewer draws them.

    import matplotlib.pyplot as plt
    import calyx, calyx.plot
    annotation = calyx.annotate(spectrum, "LVNELTEFAK/2", tolerance="20 ppm")
    fig, ax = plt.subplots(figsize=(8, 4))
    calyx.plot.spectrum(ax, spectrum, annotation)
    fig.savefig("spectrum.png", bbox_inches="tight")

Peaks are sticks, their height the percent of the highest peak. With an
annotation, the explained peaks take the colour of their first match's ion
series and its label (y7²⁺, b6-H₂O), the others are grey, and the peptide
stands above the plot with a hook at each cleavage an ion covers
(N-terminal ions above and to the left, C-terminal ones below and to the
right). The functions draw on the axis they are given and return it; they
neither show the figure nor change matplotlib's settings.
"""

import matplotlib.transforms as _transforms
import numpy as _np
from matplotlib.lines import Line2D as _Line2D
from matplotlib.ticker import FuncFormatter as _FuncFormatter

__all__ = ["ION_COLORS", "UNMATCHED_COLOR", "PEAK_COLOR", "AXIS_COLOR", "ion_label", "spectrum",
           "mirror"]

#: Colour of each ion series, as the viewer draws them.
ION_COLORS = {"a": "#2e8b57", "b": "#1f5fc8", "c": "#8e44ad", "x": "#b8860b", "y": "#d02a1e",
              "z": "#008b8b"}
#: Colour of a peak no ion explains in an annotated spectrum.
UNMATCHED_COLOR = "#a8a8a8"
#: Colour of the peaks of a spectrum without annotation (the viewer's first layer).
PEAK_COLOR = "#1f4e9a"
#: Colour of the axis lines, texts of the sequence and ion series not listed above.
AXIS_COLOR = "#202020"

_SUBSCRIPTS = "₀₁₂₃₄₅₆₇₈₉"
_SUPERSCRIPTS = "⁰¹²³⁴⁵⁶⁷⁸⁹"
_LABEL_SIZE = 8    # points
_SEQUENCE_SIZE = 11


def ion_label(mzpaf):
    """The label of a match as the viewer shows it: "y7^2" as "y7²⁺", "y6-H2O" as "y6-H₂O".

    The error after "/" is left out; text of another form comes back unchanged.
    """
    ion = mzpaf.split("/", 1)[0]
    charge = ""
    if "^" in ion:
        ion, digits = ion.split("^", 1)
        if not digits.isdigit():
            return mzpaf
        charge = "".join(_SUPERSCRIPTS[int(d)] for d in digits) + "⁺"
    # Digits of a loss formula become subscripts; those of the ordinal stay.
    label = []
    in_loss = False
    for c in ion:
        in_loss = in_loss or c in "-+"
        label.append(_SUBSCRIPTS[int(c)] if in_loss and c.isdigit() else c)
    return "".join(label) + charge


def _residues(proforma):
    """One-letter codes of the ProForma text's residues, a modified one marked with '*'."""
    text = proforma.split("/", 1)[0]
    residues = []
    depth = 0
    for c in text:
        if c in "[{<(":
            if c == "[" and depth == 0 and residues and not residues[-1].endswith("*"):
                residues[-1] += "*"
            depth += c != "("
        elif c in "]}>":
            depth -= 1
        elif depth == 0 and c.isalpha() and c.isupper():
            residues.append(c)
    return residues


def _annotation_of(spectrum, annotation):
    if annotation is None:
        annotation = spectrum.annotation
    if annotation is not None and annotation.peak_count != len(spectrum):
        raise ValueError(f"the annotation is of a spectrum of {annotation.peak_count} peaks, "
                         f"not of this one of {len(spectrum)} peaks")
    return annotation


def _draw_peaks(ax, spectrum, annotation, sign):
    """The sticks of one spectrum, upwards (sign 1) or downwards (-1), the highest peak
    at 100; returns its m/z range and the labels of its explained peaks, to place
    once the axis has its limits."""
    mz = _np.asarray(spectrum.mz, dtype=float)
    intensity = _np.asarray(spectrum.intensity, dtype=float)
    drawn = _np.isfinite(mz) & _np.isfinite(intensity)
    highest = _np.max(_np.abs(intensity[drawn]), initial=0.0)
    height = sign * 100.0 * intensity / highest if highest > 0 else _np.zeros_like(intensity)
    colors = _np.full(len(mz), PEAK_COLOR if annotation is None else UNMATCHED_COLOR,
                      dtype=object)
    labels = {}
    if annotation is not None:
        arrays = annotation.arrays
        for peak, series, text in zip(arrays["peak"], arrays["series"], arrays["mzpaf"]):
            if peak in labels:  # a peak labelled by its first match
                continue
            colors[peak] = ION_COLORS.get(series, AXIS_COLOR)
            labels[peak] = ion_label(text)
    order = _np.flatnonzero(drawn)
    ax.vlines(mz[order], 0.0, height[order], colors=list(colors[order]), linewidth=1.0)
    rows = [(mz[peak], height[peak], label, colors[peak]) for peak, label in labels.items()
            if drawn[peak]]
    return _limits(mz[drawn]), rows


def _limits(mz):
    """The m/z range the plot shows for these peaks (a margin either side)."""
    if len(mz) == 0:
        return None
    low, high = float(mz.min()), float(mz.max())
    margin = max(0.05 * (high - low), 1.0)
    return low - margin, high + margin


def _place_labels(ax, labels, sign):
    """Labels (m/z, height, text, colour) over (or under) their sticks, the
    highest first, once the axis has its limits; a label that would overlap
    one placed before moves outwards, one line at a time."""
    box = ax.get_window_extent().transformed(ax.figure.dpi_scale_trans.inverted())
    points_per_mz = box.width * 72 / abs(ax.get_xlim()[1] - ax.get_xlim()[0])
    points_per_percent = box.height * 72 / abs(ax.get_ylim()[1] - ax.get_ylim()[0])
    line = _LABEL_SIZE * 1.2
    placed = []  # (left, right, bottom, top) in points
    for mz, height, label, color in sorted(labels, key=lambda row: -abs(row[1])):
        half = 0.32 * _LABEL_SIZE * len(label) + 1
        x = mz * points_per_mz
        base = abs(height) * points_per_percent + 2
        lift = 0.0
        while any(x - half < right and left < x + half and base + lift < top and
                  bottom < base + lift + line for left, right, bottom, top in placed):
            lift += line
        placed.append((x - half, x + half, base + lift, base + lift + line))
        ax.annotate(label, (mz, height), xytext=(0, sign * (2 + lift)),
                    textcoords="offset points", ha="center",
                    va="bottom" if sign > 0 else "top", fontsize=_LABEL_SIZE,
                    color=color, annotation_clip=False)


def _draw_sequence(ax, annotation, above):
    """The peptide with its cleavage hooks, centred over (or under) the plot."""
    if annotation is None or annotation.coverage is None or not annotation.peptidoform:
        return
    coverage = annotation.coverage
    residues = _residues(annotation.peptidoform)
    if len(residues) != len(coverage["n_terminal"]) + 1:
        return
    figure = ax.figure
    cell = _SEQUENCE_SIZE + 5           # points per residue
    reach = _SEQUENCE_SIZE * 0.5 + 4    # hook height above and below the middle
    # Points from the middle of the plot's top (or bottom) edge.
    anchor = (0.5, 1.0) if above else (0.5, 0.0)
    middle = reach + 8 if above else -(reach + 40)
    points = (_transforms.Affine2D().scale(1 / 72) + figure.dpi_scale_trans +
              _transforms.ScaledTranslation(*anchor, ax.transAxes))
    left = -len(residues) * cell / 2
    for i, residue in enumerate(residues):
        ax.text(left + (i + 0.5) * cell, middle, residue, transform=points, ha="center",
                va="center", fontsize=_SEQUENCE_SIZE, color=AXIS_COLOR, clip_on=False)
    hook = cell / 2 - 1
    for k, covered in enumerate(coverage["n_terminal"]):
        if covered:
            x = left + (k + 1) * cell
            ax.add_artist(_Line2D([x, x, x - hook], [middle + 2, middle + reach, middle + reach],
                                  transform=points, color=ION_COLORS["b"], linewidth=1.2,
                                  clip_on=False))
    for k, covered in enumerate(coverage["c_terminal"]):
        if covered:
            x = left + (k + 1) * cell
            ax.add_artist(_Line2D([x, x, x + hook], [middle - 2, middle - reach, middle - reach],
                                  transform=points, color=ION_COLORS["y"], linewidth=1.2,
                                  clip_on=False))


def _frame(ax, ranges):
    ranges = [r for r in ranges if r is not None]
    if ranges:
        ax.set_xlim(min(r[0] for r in ranges), max(r[1] for r in ranges))
    ax.set_xlabel("m/z")
    for side in ("top", "right"):
        ax.spines[side].set_visible(False)


def spectrum(ax, spectrum, annotation=None):
    """Draws the spectrum on the matplotlib axis `ax` and returns it.

    annotation: a calyx.Annotation of this spectrum (calyx.annotate); None
    takes the one kept with the spectrum, if any. Sticks in percent of the
    highest peak; explained peaks coloured by ion series and labelled; the
    peptide and its covered cleavages above the plot when the annotation
    knows its peptidoform (the one calyx.annotate returns does; the one kept
    with the spectrum or read from a file does not). ValueError when the annotation is of a spectrum
    with another number of peaks.
    """
    annotation = _annotation_of(spectrum, annotation)
    extent, labels = _draw_peaks(ax, spectrum, annotation, 1)
    ax.set_ylim(0, 112)
    ax.set_ylabel("relative intensity (%)")
    _frame(ax, [extent])
    _place_labels(ax, labels, 1)
    _draw_sequence(ax, annotation, above=True)
    return ax


def mirror(ax, top, bottom, *, top_annotation=None, bottom_annotation=None):
    """Draws two spectra on `ax`, `top` upwards and `bottom` downwards from a
    zero line, and returns the axis.

    Each is drawn as spectrum() draws it (in percent of its own highest
    peak), with its annotation (None: the one kept with the spectrum, if
    any); the peptide of the top one stands above the plot, that of the
    bottom one below.
    """
    top_annotation = _annotation_of(top, top_annotation)
    bottom_annotation = _annotation_of(bottom, bottom_annotation)
    top_extent, top_labels = _draw_peaks(ax, top, top_annotation, 1)
    bottom_extent, bottom_labels = _draw_peaks(ax, bottom, bottom_annotation, -1)
    ax.axhline(0.0, color=AXIS_COLOR, linewidth=0.8)
    ax.set_ylim(-112, 112)
    ax.yaxis.set_major_formatter(_FuncFormatter(lambda value, _: f"{abs(value):g}"))
    ax.set_ylabel("relative intensity (%)")
    _frame(ax, [top_extent, bottom_extent])
    _place_labels(ax, top_labels, 1)
    _place_labels(ax, bottom_labels, -1)
    _draw_sequence(ax, top_annotation, above=True)
    _draw_sequence(ax, bottom_annotation, above=False)
    return ax

