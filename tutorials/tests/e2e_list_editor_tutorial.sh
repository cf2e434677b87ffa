#!/bin/bash
# End-to-end test of list_editor_tutorial on a virtual X server with a window
# manager: it opens its window without any argument, takes typed elements,
# and after the window is closed returns the event loop's status (0) having
# printed and written nothing.
# Usage: e2e_list_editor_tutorial.sh PROGRAM SOURCE_DIR
prog=$(realpath "$1") src=$(realpath "$2")
source "$src/tools/x11_session.sh"

x11_start
work=$E2E_WORK/run && mkdir -p "$work" && cd "$work"
x11_launch "$prog"
wid=$(x11_wait_title '^Calyx List Editor$')
x11_screenshot "$wid" "$E2E_WORK/1-start.png"
xdotool type --delay 20 'PEPTIDE'   # the entry field has the focus
xdotool key Return
xdotool type --delay 20 'KR'
xdotool key Return
x11_screenshot "$wid" "$E2E_WORK/2-typed.png"
x11_close "$wid"
x11_wait_exit 20
[ "$APP_STATUS" -eq 0 ] || e2e_fail "exit status $APP_STATUS: $(cat "$E2E_WORK/app.err")"
[ ! -s "$E2E_WORK/app.out" ] || e2e_fail "printed: $(cat "$E2E_WORK/app.out")"
[ -z "$(ls -A "$work")" ] || e2e_fail "wrote files: $(ls -A "$work")"
echo "PASS e2e_list_editor_tutorial"
