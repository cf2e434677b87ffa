#!/bin/bash
# End-to-end test of spectrum_viewer_tutorial on a virtual X server with a
# window manager:
#   - without an argument it returns 1 at once, silently, without a window;
#   - with a folder lacking the data file, or with a malformed data file, it
#     prints one line naming the file and the problem and returns 2;
#   - with the source folder it shows the tutorial spectrum (peaks drawn in
#     the first layer colour), and returns 0 once the window manager closes
#     the window; a trailing slash and further arguments change nothing.
# Usage: e2e_spectrum_viewer_tutorial.sh PROGRAM SOURCE_DIR
prog=$(realpath "$1") src=$(realpath "$2")
source "$src/tools/x11_session.sh"

x11_start
work=$E2E_WORK/run && mkdir -p "$work" && cd "$work"

# No argument: status 1, nothing printed, no window.
status=0
timeout 20 "$prog" >"$E2E_WORK/none.out" 2>"$E2E_WORK/none.err" || status=$?
[ "$status" -eq 1 ] || e2e_fail "without argument: status $status, expected 1"
[ ! -s "$E2E_WORK/none.out" ] && [ ! -s "$E2E_WORK/none.err" ] || e2e_fail "without argument it printed something"

# Library errors: one line on standard error naming the file, status 2.
expect_error() {  # expect_error DATA_DIR EXPECTED_LINE
    local status=0
    timeout 20 "$prog" "$1" >"$E2E_WORK/err.out" 2>"$E2E_WORK/err.err" || status=$?
    [ "$status" -eq 2 ] || e2e_fail "with '$1': status $status, expected 2: $(cat "$E2E_WORK/err.err")"
    [ ! -s "$E2E_WORK/err.out" ] || e2e_fail "with '$1': printed on standard output"
    printf '%s\n' "$2" | diff - "$E2E_WORK/err.err" >&2 || e2e_fail "with '$1': unexpected error text"
}
empty=$E2E_WORK/empty && mkdir -p "$empty"
expect_error "$empty" \
    "spectrum_viewer_tutorial: $empty/data/Tutorial_Spectrum1D.dta: file not found"
bad=$E2E_WORK/bad && mkdir -p "$bad/data"
printf '1021.49 2\n175.119 1200\n262.151 x\n' >"$bad/data/Tutorial_Spectrum1D.dta"
status=0
timeout 20 "$prog" "$bad" >/dev/null 2>"$E2E_WORK/bad.err" || status=$?
[ "$status" -eq 2 ] || e2e_fail "malformed file: status $status, expected 2"
[ "$(wc -l <"$E2E_WORK/bad.err")" -eq 1 ] || e2e_fail "malformed file: not one line: $(cat "$E2E_WORK/bad.err")"
grep -qF "spectrum_viewer_tutorial: $bad/data/Tutorial_Spectrum1D.dta: Bad data line (3): \"262.151 x\"" \
    "$E2E_WORK/bad.err" ||
    e2e_fail "malformed file: the line does not name the file, line 3 and its text: $(cat "$E2E_WORK/bad.err")"

# The tutorial spectrum: wait until the sticks are painted, then close.
layer_pixels() {  # number of pixels of the first layer colour in PNG $1
    convert "$1" txt:- | grep -ci '#1F4E9A' || true
}
shows_spectrum() {
    x11_screenshot "$wid" "$E2E_WORK/shot.png" && [ "$(layer_pixels "$E2E_WORK/shot.png")" -gt 500 ]
}
run_viewer() {  # run_viewer ARGS...
    x11_launch "$prog" "$@"
    wid=$(x11_wait_title '^Spectrum viewer – Tutorial_Spectrum1D\.dta$')
    e2e_poll 20 shows_spectrum || e2e_fail "no spectrum drawn (see $E2E_WORK/shot.png)"
    x11_close "$wid"
    x11_wait_exit 20
    [ "$APP_STATUS" -eq 0 ] || e2e_fail "exit status $APP_STATUS: $(cat "$E2E_WORK/app.err")"
    [ ! -s "$E2E_WORK/app.out" ] || e2e_fail "printed: $(cat "$E2E_WORK/app.out")"
    if grep -v '^QStandardPaths' "$E2E_WORK/app.err" | grep -q .; then
        e2e_fail "standard error: $(cat "$E2E_WORK/app.err")"
    fi
}
run_viewer "$src"
cp "$E2E_WORK/shot.png" "$E2E_WORK/1-viewer.png"
run_viewer "$src/" ignored-argument
[ -z "$(ls -A "$work")" ] || e2e_fail "wrote files: $(ls -A "$work")"
echo "PASS e2e_spectrum_viewer_tutorial"
