#!/bin/bash
# Makes docs/screenshots/calyx_viewer_run.png: calyx-viewer on a virtual X
# server showing a generated run (tools/make_demo_run), moved with Down to
# its first MS2 spectrum, annotated with its peptide LVNELTEFAK at 2+.
# Usage: docs/screenshots/make_calyx_viewer_run.sh BUILD_DIR
build=$(realpath "${1:?usage: make_calyx_viewer_run.sh BUILD_DIR}")
src=$(cd "$(dirname "$0")/../.." && pwd)
out=$src/docs/screenshots/calyx_viewer_run.png
source "$src/tools/x11_session.sh"
x11_start
export XDG_CONFIG_HOME=$E2E_WORK/config
"$build/tools/make_demo_run" "$E2E_WORK/run.mzML" || e2e_fail "cannot generate the run"
x11_launch "$build/programs/calyx-viewer" --peptide LVNELTEFAK/2 "$E2E_WORK/run.mzML"
wid=$(x11_wait_title '^run\.mzML .* calyx-viewer$')
sleep 1 # the list fills
xdotool key --window "$wid" Down
sleep 0.5 # repaint
x11_screenshot "$wid" "$out"
x11_close "$wid"
x11_wait_exit 20
echo "screenshot: $out (exit status $APP_STATUS)"
