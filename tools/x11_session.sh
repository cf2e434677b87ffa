# Helpers for running window programs on a private virtual X server with a
# window manager. Source this file from a bash script:
#
#   x11_start                    Xvfb + openbox, exports DISPLAY, installs cleanup
#   x11_launch PROG ARGS...      start the program; sets APP_PID
#   x11_wait_window [S]          print the id of the program's visible window
#   x11_wait_title REGEX [S]     print the id of the visible window whose title matches
#   x11_screenshot WID FILE      PNG of the window contents
#   x11_close WID                close as a user would (window manager close)
#   x11_wait_exit [S]            wait for the program; sets APP_STATUS (124 on timeout)
#
# The program's standard output and error go to $E2E_WORK/app.out and app.err.
# Needs: xvfb openbox wmctrl xdotool imagemagick (Debian package names).

set -euo pipefail
exec </dev/null  # never read the caller's stdin

E2E_WORK=$(mktemp -d "${TMPDIR:-/tmp}/calyx-x11.XXXXXX")
XVFB_PID= WM_PID= APP_PID= APP_STATUS=
trap x11_cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

e2e_fail() { echo "FAIL: $*" >&2; exit 1; }

# Run "$@" every 0.05 s until it succeeds or $timeout seconds have passed.
e2e_poll() {
    local timeout=$1; shift
    local deadline=$((SECONDS + timeout))
    until "$@" >/dev/null 2>&1; do
        ((SECONDS < deadline)) || return 1
        sleep 0.05
    done
}

e2e_stop() {  # TERM, then KILL after 5 s; reap
    local pid=$1
    [ -n "$pid" ] || return 0
    kill -TERM "$pid" 2>/dev/null || true
    e2e_poll 5 eval "! kill -0 $pid" || kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}

x11_cleanup() {
    local rc=$?
    trap - EXIT
    if [ "$rc" -ne 0 ] && [ -n "${DISPLAY:-}" ] && [ -n "$XVFB_PID" ]; then
        import -window root "$E2E_WORK/failure-screen.png" 2>/dev/null || true
    fi
    e2e_stop "$APP_PID"
    e2e_stop "$WM_PID"
    e2e_stop "$XVFB_PID"
    if [ "$rc" -eq 0 ] && [ -z "${E2E_KEEP:-}" ]; then
        rm -rf "$E2E_WORK"
    else
        echo "x11: logs and screenshots kept in $E2E_WORK" >&2
    fi
    exit "$rc"
}

_x11_stop_servers() {
    e2e_stop "$WM_PID"
    e2e_stop "$XVFB_PID"
    WM_PID= XVFB_PID=
}

# Starts Xvfb and openbox once; returns non-zero when either fails to come up.
_x11_try_start() {
    rm -f "$E2E_WORK/display"
    # -noreset: a server that resets when its last client leaves (the probe
    # below) refuses connections for that moment, which the window manager
    # started next can fall into.
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset \
        3>"$E2E_WORK/display" >"$E2E_WORK/xvfb.log" 2>&1 &
    XVFB_PID=$!
    e2e_poll 20 test -s "$E2E_WORK/display" || return 1
    export DISPLAY=:$(head -n1 "$E2E_WORK/display")
    e2e_poll 10 xdotool getdisplaygeometry || return 1
    openbox --sm-disable >"$E2E_WORK/wm.log" 2>&1 &
    WM_PID=$!
    e2e_poll 20 wmctrl -m || return 1
}

x11_start() {
    export XDG_RUNTIME_DIR=$E2E_WORK/xdg && mkdir -p -m 700 "$XDG_RUNTIME_DIR"
    unset WAYLAND_DISPLAY XAUTHORITY
    export QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=1
    # A display number can be taken between Xvfb choosing it and a client
    # connecting; start afresh a few times before giving up.
    local attempt
    for attempt in 1 2 3; do
        _x11_try_start && return 0
        echo "x11: attempt $attempt failed: $(cat "$E2E_WORK/xvfb.log" "$E2E_WORK/wm.log" 2>/dev/null | tail -2)" >&2
        _x11_stop_servers
    done
    e2e_fail "no virtual X server with a window manager after 3 attempts"
}

x11_launch() {
    "$@" >"$E2E_WORK/app.out" 2>"$E2E_WORK/app.err" &
    APP_PID=$!
}

_x11_wait() {  # _x11_wait TIMEOUT XDOTOOL-SEARCH-ARGS...
    local timeout=$1; shift
    local deadline=$((SECONDS + timeout)) wid
    while :; do
        wid=$(xdotool search --onlyvisible "$@" 2>/dev/null | head -n1) || true
        [ -n "$wid" ] && break
        kill -0 "$APP_PID" 2>/dev/null || e2e_fail "program exited before showing its window: $(cat "$E2E_WORK/app.err")"
        ((SECONDS < deadline)) || e2e_fail "no window after ${timeout}s"
        sleep 0.05
    done
    xdotool windowactivate --sync "$wid" >/dev/null 2>&1 || true
    echo "$wid"
}

x11_wait_window() { _x11_wait "${1:-20}" --pid "$APP_PID"; }
x11_wait_title() { _x11_wait "${2:-20}" --name "$1"; }

x11_screenshot() { import -window "$1" "$2"; }

x11_close() { wmctrl -i -c "$1"; }

x11_wait_exit() {
    local timeout=${1:-20}
    if e2e_poll "$timeout" eval "! kill -0 $APP_PID"; then
        APP_STATUS=0
        wait "$APP_PID" || APP_STATUS=$?
    else
        APP_STATUS=124
        e2e_stop "$APP_PID"
    fi
    APP_PID=
}
