#!/usr/bin/env bash
# Installs the dependencies, builds Vexmo and runs the main job.
#   ./run.sh                 with a display: the joiner window; without one: the demo
#                            (scripts/demo.sh: three sample clips joined in build/demo/)
#   ./run.sh demo            the demo, display or not
#   ./run.sh FILE...         without a display: vexmo join FILE...; with one: the window
#                            with the files added (window options such as --output OUT
#                            --start go to it too)
#   ./run.sh COMMAND ARG...  any vexmo command: convert, info, join, version, help
# The programs run in the caller's folder, so that file names are taken from there.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
build=$root/build

"$root/scripts/setup-deps.sh" >&2
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# The build talks on stderr: stdout is the program's own (vexmo info, convert to pipe:1).
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" >&2

window=
if [ -x "$build/bin/vexmo-joiner" ] && { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; }; then
    window=$build/bin/vexmo-joiner
fi

case "${1:-}" in
    convert | info | join | version | help | --help | -h)
        exec "$build/bin/vexmo" "$@" ;;
    demo)
        cd "$root" && exec scripts/demo.sh build ;;
    "")
        [ -n "$window" ] && exec "$window"
        if [ -x "$build/bin/vexmo-joiner" ]; then
            echo "No display for the joiner window (DISPLAY is not set): the demo runs instead."
        else
            echo "The joiner window is not built (Qt 6 Widgets missing): the demo runs instead."
        fi
        echo
        cd "$root" && exec scripts/demo.sh build ;;
    *)
        [ -n "$window" ] && exec "$window" "$@"
        exec "$build/bin/vexmo" join "$@" ;;
esac
