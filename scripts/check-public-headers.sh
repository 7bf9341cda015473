#!/bin/sh
# Installs a build into a scratch prefix and checks its headers:
#  - the installed set is exactly the public list of cmake/PublicHeaders.cmake: a header
#    outside it (a private one brought along) or a listed one missing fails;
#  - no installed header includes SDL's or Qt's headers;
#  - every installed header compiles alone, with nothing on the include path but the
#    prefix and the media libraries' pkg-config flags (no SDL, no Qt).
#     scripts/check-public-headers.sh [BUILD_DIR]
set -eu
BUILD=${1:-build}
CXX=${CXX:-c++}
LIST=$(dirname "$0")/../cmake/PublicHeaders.cmake
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cmake --install "$BUILD" --prefix "$WORK/usr" >/dev/null
MEDIA=$(pkg-config --cflags libavutil libavcodec libavformat libavfilter libavdevice libswscale libswresample)
failed=0
INCLUDE=$WORK/usr/include/vexmo

# The list: the lines between "set(VEXMO_PUBLIC_HEADERS" and its ")".
sed -n '/^set(VEXMO_PUBLIC_HEADERS/,/^)/p' "$LIST" | sed -e '1d' -e '$d' -e 's/[[:space:]]//g' | grep -v '^$' |
    sort >"$WORK/listed.txt"
[ -s "$WORK/listed.txt" ] || { echo "check-public-headers: no public list in $LIST"; exit 1; }
(cd "$INCLUDE" && find . -type f | sed 's|^\./||' | sort) >"$WORK/installed.txt"
for header in $(comm -13 "$WORK/listed.txt" "$WORK/installed.txt"); do
    echo "check-public-headers: $header is installed but not in the public list"
    failed=1
done
for header in $(comm -23 "$WORK/listed.txt" "$WORK/installed.txt"); do
    echo "check-public-headers: $header is in the public list but not installed"
    failed=1
done

cd "$INCLUDE"
for header in $(cat "$WORK/installed.txt"); do
    if grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"](SDL|Qt|Q[A-Z])' "$header" >"$WORK/sdl.txt"; then
        echo "check-public-headers: $header includes SDL's or Qt's headers:"
        sed 's/^/    /' "$WORK/sdl.txt"
        failed=1
    fi
    printf '#include "%s"\n' "$header" >"$WORK/one.cpp"
    # shellcheck disable=SC2086
    if ! "$CXX" -std=c++20 -fsyntax-only -D__STDC_CONSTANT_MACROS -I"$INCLUDE" $MEDIA \
        "$WORK/one.cpp" 2>"$WORK/err.txt"; then
        echo "check-public-headers: $header does not compile alone:"
        grep -m3 'error' "$WORK/err.txt" | sed 's/^/    /'
        failed=1
    fi
done
[ "$failed" = 0 ] && echo "check-public-headers: the installed headers are the public list, free of SDL and Qt, and each compiles alone"
exit "$failed"
