# Shared set-up of run.sh and test.sh; source it, then call the functions.
#
#   calyx_install_packages     installs the Debian packages of tools/packages.txt
#                              that are missing (one apt-get update, only then)
#   calyx_build DIR [ARGS...]  configures DIR with Ninja and the given cache
#                              settings (kept from earlier runs otherwise), then
#                              builds it
#   calyx_sources GLOB...      lists Calyx's own files matching the globs, one per
#                              line (git's list of tracked files where there is one)

CALYX_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

calyx_install_packages() {
    local missing=() package
    while read -r package; do
        [[ -z "$package" || "$package" == \#* ]] && continue
        if [ "$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null)" != installed ]; then
            missing+=("$package")
        fi
    done <"$CALYX_ROOT/tools/packages.txt"
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "== installing: ${missing[*]}"
    local sudo=
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get update -qq
    $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

calyx_build() {
    local dir=$1; shift
    # Configuring again applies the settings to a folder made by an earlier
    # run (e.g. another build type); it rebuilds only what they change.
    if [ ! -f "$dir/build.ninja" ]; then
        cmake -S "$CALYX_ROOT" -B "$dir" -G Ninja "$@"
    elif [ $# -gt 0 ]; then
        cmake -S "$CALYX_ROOT" -B "$dir" "$@" >/dev/null
    fi
    cmake --build "$dir"
}

calyx_sources() {
    if git -C "$CALYX_ROOT" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        git -C "$CALYX_ROOT" ls-files -- "$@"
    else
        local glob
        (cd "$CALYX_ROOT" && for glob in "$@"; do
            find . -path ./build\* -prune -o -path "./$glob" -type f -print | sed 's|^\./||'
        done) | sort -u
    fi
}
