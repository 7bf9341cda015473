#!/usr/bin/env bash
# Runs a window test program on a virtual X display of its own (xvfb-run), or on Qt's
# offscreen platform where no X server can be started.  Each run picks its first display
# number from its process id, so that runs in parallel do not race for the same one.
if command -v xvfb-run >/dev/null 2>&1 && command -v Xvfb >/dev/null 2>&1; then
    exec xvfb-run -a -n $((100 + $$ % 800)) -s "-screen 0 1280x1024x24 -nolisten tcp" "$@"
fi
export QT_QPA_PLATFORM=offscreen
exec "$@"
