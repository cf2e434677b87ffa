#!/bin/bash
# End-to-end test of param_editor_tutorial on a virtual X server with a
# window manager: a value typed into the editor reaches the output file
# written after the window is closed; failures end with one line on standard
# error and the documented status (1 no argument, 2 input unreadable,
# 3 output not writable and saving elsewhere declined); an unwritable output
# brings up a dialog that offers to save elsewhere.
# Usage: e2e_param_editor_tutorial.sh PROGRAM SOURCE_DIR
prog=$(realpath "$1") src=$(realpath "$2")
source "$src/tools/x11_session.sh"
out=Tutorial_ParamEditor_out.ini
# Keeps Qt's note about a missing runtime folder out of the checked messages.
export XDG_RUNTIME_DIR=$E2E_WORK/runtime && mkdir -m 700 "$XDG_RUNTIME_DIR"

# Runs the program in a fresh working directory without showing a window;
# sets STATUS, ERR (standard error) and WORK.
run_no_window() {
    WORK=$(mktemp -d "$E2E_WORK/run.XXXXXX")
    STATUS=0
    (cd "$WORK" && "$prog" "$@" >"$WORK/stdout" 2>"$WORK/stderr") || STATUS=$?
    ERR=$(cat "$WORK/stderr")
}

# Without an argument: status 1 before Qt starts. There is no display at
# all here, so any attempt to open a window would abort instead.
(unset DISPLAY; export QT_QPA_PLATFORM=xcb; run_no_window
 [ "$STATUS" -eq 1 ] || e2e_fail "no argument: status $STATUS, expected 1 ($ERR)"
 [ -z "$ERR" ] && [ ! -s "$WORK/stdout" ] || e2e_fail "no argument: unexpected output: $ERR"
 [ ! -e "$WORK/$out" ] || e2e_fail "no argument: $out was written")

# Missing input: status 2, one line naming the file.
(unset DISPLAY; export QT_QPA_PLATFORM=offscreen; run_no_window "$E2E_WORK/no-such-dir"
 [ "$STATUS" -eq 2 ] || e2e_fail "missing input: status $STATUS, expected 2 ($ERR)"
 [ "$(printf '%s\n' "$ERR" | wc -l)" -eq 1 ] || e2e_fail "missing input: not one line: $ERR"
 grep -q 'no-such-dir/data/Tutorial_ParamEditor.ini' <<<"$ERR" || e2e_fail "missing input: file not named: $ERR"
 [ ! -e "$WORK/$out" ] || e2e_fail "missing input: $out was written")

# Malformed input: status 2, one line naming the file and the line.
bad=$E2E_WORK/bad && mkdir -p "$bad/data"
printf '<?xml version="1.0"?>\n<parameters version="1">\n  <entry name="x" type="int" value="seven"/>\n</parameters>\n' \
    >"$bad/data/Tutorial_ParamEditor.ini"
(unset DISPLAY; export QT_QPA_PLATFORM=offscreen; run_no_window "$bad"
 [ "$STATUS" -eq 2 ] || e2e_fail "malformed input: status $STATUS, expected 2 ($ERR)"
 [ "$(printf '%s\n' "$ERR" | wc -l)" -eq 1 ] || e2e_fail "malformed input: not one line: $ERR"
 grep -q 'bad/data/Tutorial_ParamEditor.ini.*line 3' <<<"$ERR" || e2e_fail "malformed input: file or line not named: $ERR")

x11_start

# Edit a value by typing, close the window through the window manager.
work=$E2E_WORK/edit && mkdir -p "$work" && cd "$work"
x11_launch "$prog" "$src"
wid=$(x11_wait_title '^Calyx Parameter Editor$')
x11_screenshot "$wid" "$E2E_WORK/1-start.png"
xdotool type --delay 20 'threads'   # the search field has the focus
xdotool key Return                  # to the first match
xdotool type --delay 20 '8'         # replaces the value
xdotool key Return                  # commit
x11_screenshot "$wid" "$E2E_WORK/2-edited.png"
[ ! -e "$out" ] || e2e_fail "$out written before the window was closed"
x11_close "$wid"
x11_wait_exit 20
[ "$APP_STATUS" -eq 0 ] || e2e_fail "exit status $APP_STATUS: $(cat "$E2E_WORK/app.err")"
grep -q '<entry name="threads" type="int" value="8"' "$out" || e2e_fail "new value not in $out: $(grep threads "$out")"
grep -q '<entry name="signal_to_noise" type="double" value="1"' "$out" || e2e_fail "other value changed in $out"
grep -q 'value="1" min="1" max="64"' "$src/data/Tutorial_ParamEditor.ini" || e2e_fail "input file was changed"

# Output not writable (a folder is in the way, which stops root as well):
# after the window is closed a dialog says so and offers to save elsewhere.
# Runs the program there, changes "threads" to 8 when asked, closes the
# window and waits for that dialog; sets WID_DIALOG.
unwritable_run() {  # unwritable_run NAME EDIT(yes|no)
    work=$E2E_WORK/$1 && mkdir -p "$work/$out" && cd "$work"
    x11_launch "$prog" "$src"
    wid=$(x11_wait_title '^Calyx Parameter Editor$')
    if [ "$2" = yes ]; then
        xdotool type --delay 20 'threads' && xdotool key Return
        xdotool type --delay 20 '8' && xdotool key Return
    fi
    x11_close "$wid"
    WID_DIALOG=$(x11_wait_title '^Parameters not saved$')
    [ ! -s "$E2E_WORK/app.err" ] || e2e_fail "$1: printed before the answer: $(cat "$E2E_WORK/app.err")"
}

# Declined after an edit: status 3, one line saying the edits were not saved
# and naming the file; the folder in the way is left alone.
unwritable_run declined-edited yes
x11_screenshot "$WID_DIALOG" "$E2E_WORK/3-not-saved-dialog.png"
xdotool key Escape                  # "Discard edits"
x11_wait_exit 20
err=$(cat "$E2E_WORK/app.err")
[ "$APP_STATUS" -eq 3 ] || e2e_fail "unwritable output: status $APP_STATUS, expected 3 ($err)"
grep -q "NOT saved.*$out" <<<"$err" || e2e_fail "unwritable output: unclear message: $err"
[ "$(grep -c . <<<"$err")" -eq 1 ] || e2e_fail "unwritable output: not one line: $err"
[ -d "$out" ] || e2e_fail "unwritable output: the folder in the way was replaced"

# Declined without an edit: the message says just that, not that edits were lost.
unwritable_run declined-unedited no
xdotool key Escape
x11_wait_exit 20
err=$(cat "$E2E_WORK/app.err")
[ "$APP_STATUS" -eq 3 ] || e2e_fail "unwritable, unedited: status $APP_STATUS, expected 3 ($err)"
grep -q "no edits were made; the output was not written: $out" <<<"$err" || e2e_fail "unwritable, unedited: unclear message: $err"
! grep -q "NOT saved" <<<"$err" || e2e_fail "unwritable, unedited: claims lost edits: $err"

# Saved elsewhere: the chosen file holds the edit, status 0, nothing printed.
unwritable_run elsewhere yes
xdotool key Return                  # "Save elsewhere..."
wid=$(x11_wait_title '^Save the parameters as$')
x11_screenshot "$wid" "$E2E_WORK/4-save-as.png"
chosen=$E2E_WORK/chosen/saved.ini && mkdir -p "$(dirname "$chosen")"
xdotool key ctrl+a && xdotool type --delay 20 "$chosen" && xdotool key Return
x11_wait_exit 20
err=$(cat "$E2E_WORK/app.err")
[ "$APP_STATUS" -eq 0 ] || e2e_fail "saved elsewhere: status $APP_STATUS, expected 0 ($err)"
[ -z "$err" ] || e2e_fail "saved elsewhere: printed: $err"
grep -q '<entry name="threads" type="int" value="8"' "$chosen" || e2e_fail "saved elsewhere: edit not in $chosen"
[ -d "$out" ] || e2e_fail "saved elsewhere: the folder in the way was replaced"

echo "PASS e2e_param_editor_tutorial"
