#!/bin/bash
# End-to-end test of calyx-viewer on a virtual X server with a window manager:
#   - --help prints the usage and returns 0; bad usage returns 1, an
#     unreadable file 2, a peptide or tolerance that cannot be read 3, each
#     with one line on standard error and no window;
#   - with --peptide LVNELTEFAK/2 and the tutorial spectrum it opens the
#     window named after the file, draws the b and y ions in their colours
#     and returns 0 once the window manager closes the window;
#   - with a generated mzML run it shows the chromatogram with the marker of
#     the first spectrum, Down moves to the first MS2 spectrum, which is
#     annotated, and the window closes with status 0.
# Usage: e2e_calyx_viewer.sh PROGRAM SOURCE_DIR MAKE_DEMO_RUN [SCREENSHOT]
#   SCREENSHOT receives the window showing the run.
prog=$(realpath "$1") src=$(realpath "$2") make_run=$(realpath "$3") shot_copy=${4:-}
source "$src/tools/x11_session.sh"

x11_start
export XDG_CONFIG_HOME=$E2E_WORK/config  # the recent files list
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
expect_error 2 "calyx-viewer: '$E2E_WORK/scan.txt': unknown file extension (expected .mzML, .mzML.gz, .mgf, .mgf.gz or .dta)" "$E2E_WORK/scan.txt"
printf '<?xml version="1.0"?>\n<mzML>\n' >"$E2E_WORK/cut.mzML"
status=0
timeout 20 "$prog" "$E2E_WORK/cut.mzML" >/dev/null 2>"$E2E_WORK/cut.err" || status=$?
[ "$status" -eq 2 ] || e2e_fail "truncated mzML: status $status, expected 2"
grep -q "^calyx-viewer: .*$E2E_WORK/cut.mzML" "$E2E_WORK/cut.err" ||
    e2e_fail "truncated mzML: $(cat "$E2E_WORK/cut.err")"
expect_error 3 "calyx-viewer: tolerance '20' needs a unit: ppm or Da" --tolerance 20 "$data"
expect_error 3 "calyx-viewer: tolerance '-1ppm' must be at least 0 (and below 1e6 ppm)" --tolerance -1ppm "$data"
status=0
timeout 20 "$prog" --peptide 'LVN[Foo]ELTEFAK/2' "$data" >/dev/null 2>"$E2E_WORK/pep.err" || status=$?
[ "$status" -eq 3 ] || e2e_fail "bad peptide: status $status, expected 3"
grep -q "^calyx-viewer: peptide 'LVN\[Foo\]ELTEFAK/2': " "$E2E_WORK/pep.err" ||
    e2e_fail "bad peptide: $(cat "$E2E_WORK/pep.err")"

# The annotated tutorial spectrum: y ions red, b ions blue (the default ion colours).
colour_pixels() {  # colour_pixels PNG COLOUR: the number of pixels of exactly that colour
    convert "$1" -alpha off -fill black +opaque "$2" -fill white -opaque "$2" \
        -format '%[fx:round(mean*w*h)]' info:
}
annotated() {
    x11_screenshot "$wid" "$E2E_WORK/shot.png" &&
        [ "$(colour_pixels "$E2E_WORK/shot.png" '#D02A1E')" -gt 300 ] &&
        [ "$(colour_pixels "$E2E_WORK/shot.png" '#1F5FC8')" -gt 100 ]
}
x11_launch "$prog" --peptide LVNELTEFAK/2 --tolerance 20ppm "$data"
wid=$(x11_wait_title '^Tutorial_Spectrum1D\.dta .* calyx-viewer$')
e2e_poll 20 annotated || e2e_fail "no annotation drawn (see $E2E_WORK/shot.png)"
x11_close "$wid"
x11_wait_exit 20
[ "$APP_STATUS" -eq 0 ] || e2e_fail "exit status $APP_STATUS: $(cat "$E2E_WORK/app.err")"
if grep -v '^QStandardPaths' "$E2E_WORK/app.err" | grep -q .; then
    e2e_fail "standard error: $(cat "$E2E_WORK/app.err")"
fi

# A generated run: chromatogram trace (blue) with the marker (red) of the
# first spectrum, an MS1 spectrum; Down shows spectrum 1, LVNELTEFAK at 2+.
"$make_run" "$E2E_WORK/run.mzML" || e2e_fail "cannot generate the run"
x11_launch "$prog" --peptide LVNELTEFAK/2 "$E2E_WORK/run.mzML"
wid=$(x11_wait_title '^run\.mzML .* calyx-viewer$')
shown() {
    x11_screenshot "$wid" "$E2E_WORK/run.png" &&
        [ "$(colour_pixels "$E2E_WORK/run.png" '#D02A1E')" -gt 20 ] &&
        [ "$(colour_pixels "$E2E_WORK/run.png" '#1F5FC8')" -gt 50 ]
}
e2e_poll 20 shown || e2e_fail "no chromatogram with marker (see $E2E_WORK/run.png)"
red_before=$(colour_pixels "$E2E_WORK/run.png" '#D02A1E')
xdotool key --window "$wid" Down
annotated_run() {
    x11_screenshot "$wid" "$E2E_WORK/run.png" &&
        [ "$(colour_pixels "$E2E_WORK/run.png" '#D02A1E')" -gt $((red_before + 200)) ]
}
e2e_poll 20 annotated_run || e2e_fail "Down did not show the annotated MS2 spectrum (see $E2E_WORK/run.png)"
[ -z "$shot_copy" ] || cp "$E2E_WORK/run.png" "$shot_copy"
x11_close "$wid"
x11_wait_exit 20
[ "$APP_STATUS" -eq 0 ] || e2e_fail "run: exit status $APP_STATUS: $(cat "$E2E_WORK/app.err")"
if grep -v '^QStandardPaths' "$E2E_WORK/app.err" | grep -q .; then
    e2e_fail "run: standard error: $(cat "$E2E_WORK/app.err")"
fi
echo "PASS e2e_calyx_viewer"
