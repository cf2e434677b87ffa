#!/bin/bash
# Installs what is missing, builds Calyx and runs the tutorials.
#   ./run.sh          all tutorials, each under a heading with its name
#   ./run.sh NAME     one tutorial, e.g. ./run.sh element_tutorial
#   ./run.sh calyx-viewer   only the viewer on a generated run
# Window tutorials open on your display; without one they run on a virtual
# X server, and a screenshot is saved to build/screenshots/NAME.png. After
# the tutorials, calyx-viewer shows a generated run (build/demo_run.mzML;
# screenshot build/screenshots/calyx_viewer_run.png).
set -euo pipefail
cd "$(dirname "$0")"
source tools/setup.sh

# The tutorials and how each runs: tutorials/tutorials.txt, shared with CMake.
TUTORIALS=()
declare -A FLAGS
while read -r name flags; do
    [[ -z "$name" || "$name" == \#* ]] && continue
    TUTORIALS+=("$name")
    FLAGS[$name]=" $flags "
done <tutorials/tutorials.txt

if [ $# -gt 0 ] && [[ " ${TUTORIALS[*]} calyx-viewer " != *" $1 "* ]]; then
    echo "unknown tutorial '$1'; one of: ${TUTORIALS[*]} calyx-viewer" >&2
    exit 2
fi

calyx_install_packages
calyx_build build -DCMAKE_BUILD_TYPE=Release

run_tutorial() {
    local name=$1 program=build/tutorials/$1
    echo "== $name"
    if [ ! -x "$program" ]; then
        echo "(not built yet)"
        return 0
    fi
    local args=()
    # The data tutorials take the folder above data/ as their argument.
    if [[ "${FLAGS[$name]}" == *" data "* ]]; then args=("$PWD"); fi
    if [[ "${FLAGS[$name]}" == *" window "* ]]; then
        if [ -n "${DISPLAY:-}" ]; then
            (cd build && "../$program" "${args[@]}")
        else
            bash tools/run_window.sh "$program" "build/screenshots/$name.png" "${args[@]}"
        fi
    else
        "$program" "${args[@]}"
    fi
}

run_viewer() {
    echo "== calyx-viewer"
    build/tools/make_demo_run build/demo_run.mzML
    if [ -n "${DISPLAY:-}" ]; then
        build/programs/calyx-viewer --peptide LVNELTEFAK/2 build/demo_run.mzML
    else
        bash tools/run_window.sh build/programs/calyx-viewer \
            build/screenshots/calyx_viewer_run.png --peptide LVNELTEFAK/2 "$PWD/build/demo_run.mzML"
    fi
}

status=0
for name in "${@:-${TUTORIALS[@]}}"; do
    [ "$name" = calyx-viewer ] && continue
    run_tutorial "$name" || status=$?
done
if [ $# -eq 0 ] || [ "$1" = calyx-viewer ]; then
    run_viewer || status=$?
fi
exit "$status"
