#!/usr/bin/env bash
# The main job on a built-in example: makes three short sample clips with the media
# libraries (of different sizes and frame rates, one without sound), shows what a join
# will do with them, joins them with the progress line and describes the joined file.
# Usage: scripts/demo.sh [BUILD_DIR [FOLDER]]    (by default build and BUILD_DIR/demo)
set -euo pipefail
build=${1:-build}
folder=${2:-$build/demo}
bin=$build/bin
for program in vexmo bench_make_clips; do
    if [ ! -x "$bin/$program" ]; then
        echo "demo: $bin/$program is not built (cmake --build $build)" >&2
        exit 1
    fi
done
mkdir -p "$folder"

clips=("$folder/clip1-640x360-25fps.mp4" "$folder/clip2-320x240-30fps.mkv" "$folder/clip3-480x480-24fps-silent.mp4")
joined=$folder/joined.mp4

echo "== three sample clips in $folder/ =="
"$bin/bench_make_clips" --seconds 4 --size 640x360 --rate 25 "${clips[0]}"
"$bin/bench_make_clips" --seconds 3 --size 320x240 --rate 30 "${clips[1]}"
"$bin/bench_make_clips" --seconds 3 --size 480x480 --rate 24 --no-sound "${clips[2]}"
echo
echo "== vexmo join --check: what the join will do =="
"$bin/vexmo" join --check "${clips[@]}"
echo
echo "== vexmo join: the clips joined into $joined =="
"$bin/vexmo" join -y -o "$joined" "${clips[@]}"
echo
echo "== vexmo info: the joined file =="
"$bin/vexmo" info "$joined"
echo
echo "The joined file: $(realpath "$joined")"
