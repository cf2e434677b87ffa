#!/bin/bash
# Makes docs/screenshots/display/: what the display tests check, as they
# draw it offscreen: intensity tick labels of 10^5 to 10^9 left of the axis
# (intensity_labels_*.png), the precursor label between two tall peaks,
# each peak keeping its own label (precursor_between_tall_peaks.png), the
# chromatogram's time axis in seconds as the list's (chromatogram_seconds.png)
# and a spectrum that cannot be decoded shown as its error in place of the
# plot (spectrum_error.png).
# Usage: docs/screenshots/make_display_checks.sh BUILD_DIR
set -euo pipefail
build=$(realpath "${1:?usage: make_display_checks.sh BUILD_DIR}")
out=$(cd "$(dirname "$0")" && pwd)/display
mkdir -p "$out"
export CALYX_SHOTS=$out QT_QPA_PLATFORM=offscreen
"$build/calyx_gui/tests/tst_spectrum_canvas_layout" intensityLabelsFitLeftOfTheAxis \
    precursorTextBetweenTallPeaksCrossesNone >/dev/null
"$build/programs/tst_calyx_viewer" chromatogramTraceClickAndMarker \
    undecodableSpectrumShowsItsErrorInPlaceOfThePlot >/dev/null
ls "$out"
