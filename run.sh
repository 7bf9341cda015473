#!/usr/bin/env bash
# Installs the dependencies, builds Vexmo and runs the main program.
set -euo pipefail
cd "$(dirname "$0")"

./scripts/setup-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc 2>/dev/null || echo 2)"

if [ -x build/bin/vexmo-joiner ] && { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; }; then
    exec build/bin/vexmo-joiner "$@"
fi
if [ $# -eq 0 ]; then
    if [ -x build/bin/vexmo-joiner ]; then
        echo "No display for the joiner window (DISPLAY is not set). Without a window, join files with:"
    else
        echo "The joiner window is not built (Qt 6 Widgets missing). Without a window, join files with:"
    fi
    echo
    echo "    build/bin/vexmo join [-o OUTPUT.mp4] FILE1 FILE2 ...     (or ./run.sh join ...)"
    echo "    build/bin/vexmo join --check FILE1 FILE2 ...             (what the join would do)"
    echo
    echo "With a display: build/bin/vexmo-joiner [--output FILE] [--start] [--quit-when-done] [FILE...]"
    echo
    build/bin/vexmo
    echo
    exec build/bin/vexmo version
fi
exec build/bin/vexmo "$@"
