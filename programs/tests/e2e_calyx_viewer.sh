#!/bin/bash
# End-to-end test of calyx-viewer on a virtual X server with a window manager:
#   - --help prints the usage and returns 0; bad usage returns 1, an
#     unreadable file 2, a peptide or tolerance that cannot be read 3, each
#     with one line on standard error and no window;
#   - with --peptide LVNELTEFAK/2 and the tutorial spectrum it opens the
#     window named after the file, draws the b and y ions in their colours
#     and returns 0 once the window manager closes the window.
# Usage: e2e_calyx_viewer.sh PROGRAM SOURCE_DIR [SCREENSHOT]
prog=$(realpath "$1") src=$(realpath "$2") shot_copy=${3:-}
source "$src/tools/x11_session.sh"

x11_start
data=$src/data/Tutorial_Spectrum1D.dta

status=0
timeout 20 "$prog" --help >"$E2E_WORK/help.out" 2>&1 || status=$?
[ "$status" -eq 0 ] || e2e_fail "--help: status $status"
grep -q '^usage: calyx-viewer \[--peptide PEPTIDOFORM\]' "$E2E_WORK/help.out" || e2e_fail "--help: no usage line"

expect_error() {  # expect_error STATUS EXPECTED_LINE ARGS...
    local want=$1 line=$2 status=0
    shift 2
    timeout 20 "$prog" "$@" >"$E2E_WORK/err.out" 2>"$E2E_WORK/err.err" || status=$?
    [ "$status" -eq "$want" ] || e2e_fail "with '$*': status $status, expected $want: $(cat "$E2E_WORK/err.err")"
    grep -v '^QStandardPaths' "$E2E_WORK/err.err" | diff <(printf '%s\n' "$line") - >&2 ||
        e2e_fail "with '$*': unexpected error text"
}
expect_error 1 "calyx-viewer: unknown option '--peptid' (see --help)" --peptid X "$data"
expect_error 1 "calyx-viewer: --tolerance needs a value" "$data" --tolerance
expect_error 1 "calyx-viewer: only one file, not 'a.dta' and 'b.dta'" a.dta b.dta
expect_error 2 "calyx-viewer: $E2E_WORK/none.dta: file not found or not readable" "$E2E_WORK/none.dta"
expect_error 2 "calyx-viewer: $E2E_WORK/scan.txt: unsupported file type (calyx-viewer reads .dta files)" "$E2E_WORK/scan.txt"
expect_error 3 "calyx-viewer: tolerance '20' needs a unit: ppm or Da" --tolerance 20 "$data"
expect_error 3 "calyx-viewer: tolerance '-1ppm' must be at least 0 (and below 1e6 ppm)" --tolerance -1ppm "$data"
status=0
timeout 20 "$prog" --peptide 'LVN[Foo]ELTEFAK/2' "$data" >/dev/null 2>"$E2E_WORK/pep.err" || status=$?
[ "$status" -eq 3 ] || e2e_fail "bad peptide: status $status, expected 3"
grep -q "^calyx-viewer: peptide 'LVN\[Foo\]ELTEFAK/2': " "$E2E_WORK/pep.err" ||
    e2e_fail "bad peptide: $(cat "$E2E_WORK/pep.err")"

# The annotated tutorial spectrum: y ions red, b ions blue (the default ion colours).
colour_pixels() {  # colour_pixels PNG COLOUR
    convert "$1" txt:- | grep -ci "$2" || true
}
annotated() {
    x11_screenshot "$wid" "$E2E_WORK/shot.png" &&
        [ "$(colour_pixels "$E2E_WORK/shot.png" '#D02A1E')" -gt 300 ] &&
        [ "$(colour_pixels "$E2E_WORK/shot.png" '#1F5FC8')" -gt 100 ]
}
x11_launch "$prog" --peptide LVNELTEFAK/2 --tolerance 20ppm "$data"
wid=$(x11_wait_title '^Tutorial_Spectrum1D\.dta .* calyx-viewer$')
e2e_poll 20 annotated || e2e_fail "no annotation drawn (see $E2E_WORK/shot.png)"
[ -z "$shot_copy" ] || cp "$E2E_WORK/shot.png" "$shot_copy"
x11_close "$wid"
x11_wait_exit 20
[ "$APP_STATUS" -eq 0 ] || e2e_fail "exit status $APP_STATUS: $(cat "$E2E_WORK/app.err")"
if grep -v '^QStandardPaths' "$E2E_WORK/app.err" | grep -q .; then
    e2e_fail "standard error: $(cat "$E2E_WORK/app.err")"
fi
echo "PASS e2e_calyx_viewer"
