#!/bin/bash
# Runs clang-tidy (checks in .clang-tidy) over Calyx's own sources, using the
# compile commands of a build folder; fails on any finding.
# Usage: tools/lint.sh BUILD_DIR
set -euo pipefail
build=$1
cd "$(dirname "$0")/.."
source tools/setup.sh
mapfile -t files < <(calyx_sources 'calyx/src/*.cpp' 'calyx_gui/src/*.cpp' 'FORMAT/src/*.cpp' \
                                   'tutorials/*.cpp' 'tools/*.cpp' 'bench/*.cpp' \
                                   'programs/*.cpp' 'programs/viewer/*.cpp' 'python/src/*.cpp')
run-clang-tidy-14 -p "$build" -quiet -j "$(nproc)" "${files[@]/#/$PWD/}" >"$build/clang-tidy.log" 2>&1 || {
    grep -E "(warning|error):" "$build/clang-tidy.log" | sort -u | head -50
    echo "clang-tidy found problems; the whole report is in $build/clang-tidy.log" >&2
    exit 1
}
echo "clang-tidy: no findings in ${#files[@]} files"
