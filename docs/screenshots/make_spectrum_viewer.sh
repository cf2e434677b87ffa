#!/bin/bash
# Makes docs/screenshots/spectrum_viewer.png: the spectrum viewer on a virtual
# X server with a ruler from y8 to y9 of the tutorial peptide (one valine
# apart) and the read-out on y6, the way a user would leave it.
# Usage: docs/screenshots/make_spectrum_viewer.sh BUILD_DIR
# The pixel positions suit the window's default size (853 x 554).
build=$(realpath "${1:?usage: make_spectrum_viewer.sh BUILD_DIR}")
src=$(cd "$(dirname "$0")/../.." && pwd)
out=$src/docs/screenshots/spectrum_viewer.png
source "$src/tools/x11_session.sh"
x11_start
x11_launch "$build/tutorials/spectrum_viewer_tutorial" "$src"
wid=$(x11_wait_window 20)
sleep 0.5  # first paint
xdotool mousemove --window "$wid" --sync 722 300 click 1   # y8, m/z 951.48
xdotool mousemove --window "$wid" --sync 798 300 click 1   # y9, m/z 1050.55
xdotool mousemove --window "$wid" --sync 536 200           # read-out on y6, m/z 708.39
sleep 0.5
x11_screenshot "$wid" "$out"
x11_close "$wid"
x11_wait_exit 20
echo "screenshot: $out (exit status $APP_STATUS)"
