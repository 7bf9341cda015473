#!/usr/bin/env bash
# Builds the Debian packages of a build folder (cpack -G DEB) and checks them:
#  - vexmo depends on the runtime packages of the media libraries (named after the major
#    versions of the headers built against), SDL2 and, when it holds the window, Qt 6
#    with its platform plugins; vexmo-dev on vexmo and the -dev packages; every name is
#    a package the system's package lists know;
#  - the packages hold the library by its SONAME, the programs, the headers, vexmo.pc and
#    the CMake package;
#  - unpacked into a scratch folder (nothing is installed on this machine), the programs
#    find the packaged library by themselves, vexmo joins two clips it made, the window
#    joins them too (offscreen), and the example builds through the packaged vexmo.pc
#    and prints its progress.
# Usage: scripts/check-deb.sh [BUILD_DIR]    (default: build; configured already)
set -euo pipefail
cd "$(dirname "$0")/.."
SOURCE=$PWD
BUILD=$(realpath "${1:-build}")

fail() { echo "check-deb: $*" >&2; exit 1; }

[ -f "$BUILD/CPackConfig.cmake" ] || fail "$BUILD is not a configured build folder"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

# Everything the packages install.
cmake --build "$BUILD" --target vexmo_install_targets >/dev/null
SONAME=$(readelf -d "$BUILD/lib/libvexmo.so" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
[ -n "$SONAME" ] || fail "$BUILD/lib/libvexmo.so has no SONAME"

(cd "$BUILD" && cpack -G DEB -B "$WORK/packages" >/dev/null)
shopt -s nullglob
debs=("$WORK"/packages/vexmo_*.deb)
devs=("$WORK"/packages/vexmo-dev_*.deb)
[ ${#debs[@]} -eq 1 ] && [ ${#devs[@]} -eq 1 ] || fail "cpack made no vexmo and vexmo-dev packages"
DEB=${debs[0]} DEV=${devs[0]}
echo "== $(basename "$DEB") =="
dpkg-deb --info "$DEB"
echo "== $(basename "$DEV") =="
dpkg-deb --info "$DEV" | grep -E '^ (Package|Version|Depends):'

# ---- dependencies ----
# The package names of a Depends field, without versions, one per line (the first of
# alternatives).
names() { tr ',' '\n' <<<"$1" | sed -e 's/|.*//' -e 's/(.*)//' -e 's/[[:space:]]//g' | grep -v '^$'; }
runtime_depends=$(dpkg-deb -f "$DEB" Depends)
dev_depends=$(dpkg-deb -f "$DEV" Depends)
dpkg-deb --contents "$DEB" | awk '{print $6}' >"$WORK/runtime.files"
dpkg-deb --contents "$DEV" | awk '{print $6}' >"$WORK/dev.files"
holds() { grep -qx "./$2" "$WORK/$1.files"; }

expected=(libsdl2-2.0-0)
for lib in libavutil libavcodec libavformat libavfilter libavdevice libswscale libswresample; do
    major=$(pkg-config --modversion "$lib" | cut -d. -f1)
    expected+=("$lib$major")
    names "$dev_depends" | grep -qx "$lib-dev" || fail "vexmo-dev does not depend on $lib-dev"
done
if holds runtime usr/bin/vexmo-joiner; then
    expected+=(libqt6widgets6 libqt6gui6 libqt6core6 qt6-qpa-plugins)
fi
for name in "${expected[@]}"; do
    names "$runtime_depends" | grep -qx "$name" || fail "vexmo does not depend on $name"
done
names "$dev_depends" | grep -qx vexmo || fail "vexmo-dev does not depend on vexmo"
# No installed header includes SDL's: compiling against Vexmo needs no SDL headers.
! names "$dev_depends" | grep -qx libsdl2-dev || fail "vexmo-dev depends on libsdl2-dev"
for name in $(names "$runtime_depends") $(names "$dev_depends"); do
    [ "$name" = vexmo ] && continue
    apt-cache show --no-all-versions "$name" >/dev/null 2>&1 || dpkg-query -W "$name" >/dev/null 2>&1 ||
        fail "no Debian package is named $name"
done

# ---- contents ----
for file in usr/bin/vexmo "usr/lib/$SONAME"; do
    holds runtime "$file" || fail "vexmo lacks /$file"
done
for file in usr/lib/libvexmo.so usr/include/vexmo/components/FFEncode.h usr/include/vexmo/components/FFJoin.h \
            usr/include/vexmo/runtime/FFLoader.h usr/include/vexmo/options/FFmpegException.h usr/lib/pkgconfig/vexmo.pc usr/lib/cmake/Vexmo/VexmoConfig.cmake \
            usr/lib/cmake/Vexmo/VexmoTargets.cmake; do
    holds dev "$file" || fail "vexmo-dev lacks /$file"
done

# ---- the unpacked packages at work ----
ROOT=$WORK/root
dpkg-deb -x "$DEB" "$ROOT"
dpkg-deb -x "$DEV" "$ROOT"
unset LD_LIBRARY_PATH
VEXMO=$ROOT/usr/bin/vexmo
found=$(ldd "$VEXMO" | awk -v soname="$SONAME" '$1 == soname { print $3 }')
[ -n "$found" ] && [ "$(realpath "$found")" = "$(realpath "$ROOT/usr/lib/$SONAME")" ] ||
    fail "vexmo does not find the packaged library (it finds '$found')"
"$VEXMO" version >"$WORK/version.txt" 2>&1 || fail "vexmo version failed: $(cat "$WORK/version.txt")"
grep -q libavcodec "$WORK/version.txt" || fail "vexmo version lists no libavcodec"

clip() {  # NAME SIZE RATE SECONDS TONE
    "$VEXMO" convert -hide_banner -loglevel error -f lavfi -i "testsrc=s=$2:r=$3:d=$4" \
        -f lavfi -i "sine=f=$5:d=$4" -c:v mpeg4 -c:a aac -y "$WORK/$1" || fail "cannot make the clip $1"
}
clip one.mp4 160x120 25 1 440
clip two.mkv 128x72 30 1.5 880
"$VEXMO" join -y -o "$WORK/joined.mp4" "$WORK/one.mp4" "$WORK/two.mkv" 2>"$WORK/join.txt" ||
    fail "vexmo join failed: $(cat "$WORK/join.txt")"
"$VEXMO" info "$WORK/joined.mp4" >"$WORK/info.txt" 2>&1 || fail "the joined file does not open: $(cat "$WORK/info.txt")"
grep -q "Video: mpeg4" "$WORK/info.txt" && grep -q "Audio: aac" "$WORK/info.txt" ||
    fail "the joined file lacks its streams: $(cat "$WORK/info.txt")"
echo "check-deb: vexmo from the package joined two clips"

if [ -x "$ROOT/usr/bin/vexmo-joiner" ]; then
    QT_QPA_PLATFORM=offscreen timeout 300 "$ROOT/usr/bin/vexmo-joiner" --output "$WORK/window.mp4" --start \
        --quit-when-done "$WORK/one.mp4" "$WORK/two.mkv" >"$WORK/window.txt" 2>&1 ||
        fail "vexmo-joiner failed: $(cat "$WORK/window.txt")"
    "$VEXMO" info "$WORK/window.mp4" >/dev/null 2>&1 || fail "the window's output does not open"
    echo "check-deb: vexmo-joiner from the package joined two clips"
fi

# The example, built through the packaged vexmo.pc (relocatable: found from its own place).
PKG_CONFIG_PATH=$ROOT/usr/lib/pkgconfig
export PKG_CONFIG_PATH
c++ -std=c++20 "$SOURCE/examples/join_files/join_files.cpp" $(pkg-config --cflags --libs vexmo) \
    -o "$WORK/join_files" || fail "the example does not build against vexmo-dev"
LD_LIBRARY_PATH=$ROOT/usr/lib "$WORK/join_files" "$WORK/example.mp4" "$WORK/one.mp4" "$WORK/two.mkv" \
    >"$WORK/example.txt" 2>&1 || fail "the example failed: $(cat "$WORK/example.txt")"
grep -q '^progress: ' "$WORK/example.txt" || fail "the example printed no progress"
echo "check-deb: the example built against vexmo-dev joined two clips"
echo "check-deb: packages are sound"
