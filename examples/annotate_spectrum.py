"""Annotates an MS2 spectrum with a peptidoform and saves the figure.

    PYTHONPATH=build/python python3 examples/annotate_spectrum.py [FIGURE.png [RUN [PEPTIDOFORM]]]

FIGURE.png defaults to annotated_spectrum.png; RUN to the tutorial
spectrum of the repository (data/Tutorial_Spectrum1D.dta), PEPTIDOFORM to
LVNELTEFAK/2, the peptide it shows. Any run Calyx reads will do: the first
MS2 spectrum is annotated.
"""

import pathlib
import sys

import matplotlib

matplotlib.use("Agg")  # files only, no window

import matplotlib.pyplot as plt  # noqa: E402

import calyx  # noqa: E402
import calyx.plot  # noqa: E402

TUTORIAL = pathlib.Path(__file__).resolve().parents[1] / "data" / "Tutorial_Spectrum1D.dta"


def main(figure="annotated_spectrum.png", run_path=str(TUTORIAL), peptidoform="LVNELTEFAK/2"):
    with calyx.open(run_path) as run:
        spectrum = next((s for s in run if s.ms_level == 2), None)
    if spectrum is None:
        sys.exit(f"{run_path}: no MS2 spectrum")

    # The three lines: annotate, draw, save.
    annotation = calyx.annotate(spectrum, peptidoform, tolerance="20 ppm", ions="by",
                                losses=True)
    ax = calyx.plot.spectrum(plt.figure(figsize=(8, 4)).gca(), spectrum, annotation)
    ax.figure.savefig(figure, dpi=150, bbox_inches="tight")

    print(f"{figure}: {peptidoform}, {len(annotation)} matches, "
          f"{annotation.explained_intensity:.0%} of the intensity explained")


if __name__ == "__main__":
    try:
        main(*sys.argv[1:4])
    except (OSError, ValueError) as error:  # calyx's file and parse errors among them
        sys.exit(f"annotate_spectrum: {error}")
