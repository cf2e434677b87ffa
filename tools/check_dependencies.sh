#!/bin/bash
# Checks the dependency rules between Calyx's library folders
# (docs/architecture.md): each folder's headers and sources include Calyx
# headers only from the folders it may use. Prints each violation; fails if
# there is one.
# Usage: tools/check_dependencies.sh
set -euo pipefail
cd "$(dirname "$0")/.."

declare -A ALLOWED=(
    [calyx]="calyx"
    [data_model]="data_model calyx"
    [FORMAT]="FORMAT data_model calyx"
    [calyx_gui]="calyx_gui data_model calyx"
)

# The folder that owns a public header; generated headers belong to the
# library that generates them.
owner() {
    case $1 in
        CalyxExport.h | Version.h) echo calyx; return ;;
        CalyxGuiExport.h) echo calyx_gui; return ;;
    esac
    local folder
    for folder in calyx data_model FORMAT calyx_gui; do
        if [ -f "$folder/include/calyx/$1" ]; then echo "$folder"; return; fi
    done
    echo unknown
}

status=0
for folder in "${!ALLOWED[@]}"; do
    while IFS=: read -r file line header; do
        header=${header#*<calyx/}
        header=${header%%>*}
        from=$(owner "$header")
        if [[ " ${ALLOWED[$folder]} " != *" $from "* ]]; then
            echo "$file:$line: $folder/ must not include <calyx/$header> (from $from/)"
            status=1
        fi
    done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<calyx/' \
                  "$folder/include" "$folder/src" 2>/dev/null || true)
done
[ "$status" -eq 0 ] && echo "dependency rules: no violations"
exit "$status"
