#!/bin/bash
# Installs what is missing, builds Calyx and runs the tutorials.
#   ./run.sh          all tutorials, each under a heading with its name
#   ./run.sh NAME     one tutorial, e.g. ./run.sh element_tutorial
# Window tutorials open on your display; without one they run on a virtual
# X server, and a screenshot is saved to build/screenshots/NAME.png.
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

if [ $# -gt 0 ] && [[ " ${TUTORIALS[*]} " != *" $1 "* ]]; then
    echo "unknown tutorial '$1'; one of: ${TUTORIALS[*]}" >&2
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

status=0
for name in "${@:-${TUTORIALS[@]}}"; do
    run_tutorial "$name" || status=$?
done
exit "$status"
