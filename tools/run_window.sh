#!/bin/bash
# Runs a window tutorial on a virtual X server: waits for its window, saves a
# screenshot, closes the window as a user would and passes on the program's
# output and exit status.
# Usage: run_window.sh PROGRAM SCREENSHOT.png [ARGS...]
program=$1 shot=$2; shift 2
source "$(dirname "${BASH_SOURCE[0]}")/x11_session.sh"
mkdir -p "$(dirname "$shot")"
shot=$(cd "$(dirname "$shot")" && pwd)/$(basename "$shot")
program=$(cd "$(dirname "$program")" && pwd)/$(basename "$program")
x11_start
# Run in the build folder so that files the program writes land there.
cd "$(dirname "$program")/.."
x11_launch "$program" "$@"
wid=$(x11_wait_window 30)
sleep 0.5  # let the first paint finish before the screenshot
x11_screenshot "$wid" "$shot"
x11_close "$wid"
x11_wait_exit 20
cat "$E2E_WORK/app.out"
cat "$E2E_WORK/app.err" >&2
echo "screenshot: $shot (window closed, exit status $APP_STATUS)"
exit "$APP_STATUS"
