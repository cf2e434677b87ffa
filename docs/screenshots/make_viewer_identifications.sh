#!/bin/bash
# Makes docs/screenshots/viewer_identifications.png: calyx-viewer on a virtual
# X server showing a generated run (tools/make_demo_run) with its
# identifications (programs/tests/data/demo_run.mzTab), the first one's
# spectrum annotated.
# Usage: docs/screenshots/make_viewer_identifications.sh BUILD_DIR
build=$(realpath "${1:?usage: make_viewer_identifications.sh BUILD_DIR}")
src=$(cd "$(dirname "$0")/../.." && pwd)
out=$src/docs/screenshots/viewer_identifications.png
source "$src/tools/x11_session.sh"
x11_start
export XDG_CONFIG_HOME=$E2E_WORK/config
"$build/tools/make_demo_run" "$E2E_WORK/run.mzML" || e2e_fail "cannot generate the run"
cp "$src/programs/tests/data/demo_run.mzTab" "$E2E_WORK/"
cd "$E2E_WORK" # names without folders in the window
x11_launch "$build/programs/calyx-viewer" run.mzML --ids demo_run.mzTab
wid=$(x11_wait_title '^run\.mzML · demo_run\.mzTab — calyx-viewer$')
sleep 1 # the annotation is drawn
x11_screenshot "$wid" "$out"
x11_close "$wid"
x11_wait_exit 20
echo "screenshot: $out (exit status $APP_STATUS)"
