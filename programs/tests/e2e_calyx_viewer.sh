#!/bin/bash
# End-to-end test of calyx-viewer on a virtual X server with a window manager:
#   - --help prints the usage and returns 0; bad usage returns 1, an
#     unreadable file 2 (missing, empty, or not to be read: which one), a
#     peptide or tolerance that cannot be read or used 3, each with one line
#     on standard error;
#   - with --peptide LVNELTEFAK/2 and the tutorial spectrum it opens the
#     window named after the file, draws the b and y ions in their colours
#     and returns 0 once the window manager closes the window;
#   - with a generated mzML run it shows the chromatogram with the marker of
#     the first spectrum, Down moves to the first MS2 spectrum, which is
#     annotated, and the window closes with status 0;
#   - with --ids and the run's identifications it lists them (the window
#     title names both files) and shows the first one's spectrum annotated;
#     Down in their table shows the next ones; --ids without a run is
#     bad usage (1), a results file that cannot be read returns 4.
# Usage: e2e_calyx_viewer.sh PROGRAM SOURCE_DIR MAKE_DEMO_RUN [SCREENSHOT [IDS_SCREENSHOT]]
#   SCREENSHOT receives the window showing the run, IDS_SCREENSHOT the one
#   showing it with its identifications.
prog=$(realpath "$1") src=$(realpath "$2") make_run=$(realpath "$3") shot_copy=${4:-} ids_shot_copy=${5:-}
source "$src/tools/x11_session.sh"

x11_start
export XDG_CONFIG_HOME=$E2E_WORK/config  # the recent files list
data=$src/data/Tutorial_Spectrum1D.dta

status=0
timeout 20 "$prog" --help >"$E2E_WORK/help.out" 2>&1 || status=$?
[ "$status" -eq 0 ] || e2e_fail "--help: status $status"
grep -q '^usage: calyx-viewer \[--peptide PEPTIDOFORM\]' "$E2E_WORK/help.out" || e2e_fail "--help: no usage line"

as_user=()  # a command prefix that runs the program as another user
expect_error() {  # expect_error STATUS EXPECTED_LINE ARGS...
    local want=$1 line=$2 status=0
    shift 2
    timeout 20 "${as_user[@]}" "$prog" "$@" >"$E2E_WORK/err.out" 2>"$E2E_WORK/err.err" || status=$?
    [ "$status" -eq "$want" ] || e2e_fail "with '$*': status $status, expected $want: $(cat "$E2E_WORK/err.err")"
    grep -v '^QStandardPaths' "$E2E_WORK/err.err" | diff <(printf '%s\n' "$line") - >&2 ||
        e2e_fail "with '$*': unexpected error text"
}
expect_error 1 "calyx-viewer: unknown option '--peptid' (see --help)" --peptid X "$data"
expect_error 1 "calyx-viewer: --tolerance needs a value" "$data" --tolerance
expect_error 1 "calyx-viewer: only one file, not 'a.dta' and 'b.dta'" a.dta b.dta
expect_error 2 "calyx-viewer: $E2E_WORK/none.dta: file not found" "$E2E_WORK/none.dta"
expect_error 2 "calyx-viewer: '$E2E_WORK/scan.txt': unknown file extension (expected .mzML, .mzML.gz, .mgf, .mgf.gz or .dta)" "$E2E_WORK/scan.txt"
# Empty files are refused alike, whatever the format.
for name in empty.mgf empty.mzML; do
    : >"$E2E_WORK/$name"
    expect_error 2 "calyx-viewer: $E2E_WORK/$name: the file is empty (0 bytes)" "$E2E_WORK/$name"
done
# A file that exists but may not be read says so (checked as an unprivileged
# user when run as root, who may read anything).
cp "$data" "$E2E_WORK/locked.dta"
chmod 000 "$E2E_WORK/locked.dta"
if [ "$(id -u)" -ne 0 ]; then
    expect_error 2 "calyx-viewer: $E2E_WORK/locked.dta: permission denied" "$E2E_WORK/locked.dta"
elif command -v setpriv >/dev/null; then
    chmod 755 "$E2E_WORK"
    as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    expect_error 2 "calyx-viewer: $E2E_WORK/locked.dta: permission denied" "$E2E_WORK/locked.dta"
    as_user=()
    chmod 700 "$E2E_WORK"
fi
printf '<?xml version="1.0"?>\n<mzML>\n' >"$E2E_WORK/cut.mzML"
status=0
timeout 20 "$prog" "$E2E_WORK/cut.mzML" >/dev/null 2>"$E2E_WORK/cut.err" || status=$?
[ "$status" -eq 2 ] || e2e_fail "truncated mzML: status $status, expected 2"
grep -q "^calyx-viewer: .*$E2E_WORK/cut.mzML" "$E2E_WORK/cut.err" ||
    e2e_fail "truncated mzML: $(cat "$E2E_WORK/cut.err")"
expect_error 3 "calyx-viewer: tolerance '20' needs a unit: ppm or Da" --tolerance 20 "$data"
expect_error 3 "calyx-viewer: tolerance '-1ppm' must be at least 0 (and below 1e6 ppm)" --tolerance -1ppm "$data"
expect_error 3 "calyx-viewer: peptide 'PEPTIDE/-2': negative charges are not supported" --peptide PEPTIDE/-2 "$data"
expect_error 3 "calyx-viewer: peptide 'PEPTIDE/1000000': charge 1000000 is above the maximum 100" --peptide PEPTIDE/1000000 "$data"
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
x11_launch "$prog" --peptide LVNELTEFAK/2 --tolerance 20PPM "$data"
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

# Identifications of the generated run: the first one (spectrum 1,
# LVNELTEFAK at 2+) is shown annotated; Down shows the decoy of the same
# spectrum (few ions matched), Down again spectrum 2 annotated.
ids=$src/programs/tests/data/demo_run.mzTab
expect_error 1 "calyx-viewer: --ids needs the run FILE they belong to" --ids "$ids"
expect_error 4 "calyx-viewer: $E2E_WORK/none.mzTab: file not found" "$E2E_WORK/run.mzML" --ids "$E2E_WORK/none.mzTab"
printf 'hello\n' >"$E2E_WORK/hello.tsv"
expect_error 4 "calyx-viewer: $E2E_WORK/hello.tsv: line 1: not an mzTab file, an mzIdentML file, a Sage results.sage.tsv, an MSFragger psm.tsv or a pepXML file: \"hello\"" "$E2E_WORK/run.mzML" --ids "$E2E_WORK/hello.tsv"
cp "$ids" "$E2E_WORK/demo_run.mzTab"
cd "$E2E_WORK"  # names without folders in the window
x11_launch "$prog" run.mzML --ids demo_run.mzTab
cd - >/dev/null
wid=$(x11_wait_title '^run\.mzML · demo_run\.mzTab — calyx-viewer$')
red_of() { colour_pixels "$E2E_WORK/ids.png" '#D02A1E'; }
ids_annotated() {
    x11_screenshot "$wid" "$E2E_WORK/ids.png" && [ "$(red_of)" -gt 400 ]
}
e2e_poll 20 ids_annotated || e2e_fail "the first identification is not shown annotated (see $E2E_WORK/ids.png)"
[ -z "$ids_shot_copy" ] || cp "$E2E_WORK/ids.png" "$ids_shot_copy"
red_first=$(red_of)
xdotool key --window "$wid" Down
# The decoy keeps only the first y ion and the b ion of all residues but the last.
decoy_shown() { x11_screenshot "$wid" "$E2E_WORK/ids.png" && [ "$(red_of)" -lt $((red_first / 2)) ]; }
e2e_poll 20 decoy_shown || e2e_fail "Down did not show the decoy (see $E2E_WORK/ids.png)"
xdotool key --window "$wid" Down
e2e_poll 20 ids_annotated || e2e_fail "Down did not show the next identification annotated (see $E2E_WORK/ids.png)"
x11_close "$wid"
x11_wait_exit 20
[ "$APP_STATUS" -eq 0 ] || e2e_fail "identifications: exit status $APP_STATUS: $(cat "$E2E_WORK/app.err")"
if grep -v '^QStandardPaths' "$E2E_WORK/app.err" | grep -q .; then
    e2e_fail "identifications: standard error: $(cat "$E2E_WORK/app.err")"
fi
echo "PASS e2e_calyx_viewer"
