#!/bin/bash
# Makes docs/screenshots/spectrum_viewer_annotated.png: calyx-viewer on a
# virtual X server showing the tutorial spectrum annotated with its peptide,
# LVNELTEFAK at 2+, within 20 ppm.
# Usage: docs/screenshots/make_spectrum_viewer_annotated.sh BUILD_DIR
build=$(realpath "${1:?usage: make_spectrum_viewer_annotated.sh BUILD_DIR}")
src=$(cd "$(dirname "$0")/../.." && pwd)
out=$src/docs/screenshots/spectrum_viewer_annotated.png
source "$src/tools/x11_session.sh"
x11_start
x11_launch "$build/programs/calyx-viewer" --peptide LVNELTEFAK/2 --tolerance 20ppm \
    "$src/data/Tutorial_Spectrum1D.dta"
wid=$(x11_wait_title '^Tutorial_Spectrum1D\.dta .* calyx-viewer$')
sleep 0.5  # first paint
x11_screenshot "$wid" "$out"
x11_close "$wid"
x11_wait_exit 20
echo "screenshot: $out (exit status $APP_STATUS)"
