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
    build/bin/vexmo
    echo
    exec build/bin/vexmo version
fi
exec build/bin/vexmo "$@"
