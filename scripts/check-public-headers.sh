#!/bin/sh
# Installs a build into a scratch prefix and compiles every installed header alone, with
# nothing on the include path but the prefix and the media libraries' pkg-config flags
# (no SDL, no Qt): a header that includes one that is not installed, or SDL's, fails.
#     scripts/check-public-headers.sh [BUILD_DIR]
set -eu
BUILD=${1:-build}
CXX=${CXX:-c++}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cmake --install "$BUILD" --prefix "$WORK/usr" >/dev/null
MEDIA=$(pkg-config --cflags libavutil libavcodec libavformat libavfilter libavdevice libswscale libswresample)
failed=0
cd "$WORK/usr/include/vexmo"
for header in $(find . -name '*.h' | sed 's|^\./||' | sort); do
    printf '#include "%s"\n' "$header" >"$WORK/one.cpp"
    # shellcheck disable=SC2086
    if ! "$CXX" -std=c++20 -fsyntax-only -D__STDC_CONSTANT_MACROS -I"$WORK/usr/include/vexmo" $MEDIA \
        "$WORK/one.cpp" 2>"$WORK/err.txt"; then
        echo "check-public-headers: $header does not compile alone:"
        grep -m3 'error' "$WORK/err.txt" | sed 's/^/    /'
        failed=1
    fi
done
[ "$failed" = 0 ] && echo "check-public-headers: every installed header compiles alone"
exit "$failed"
