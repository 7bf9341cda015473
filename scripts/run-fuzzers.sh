#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang and runs each for a while
# (FUZZ_SECONDS, default 60) on a small corpus made here.  Exits non-zero when a target
# finds a crash, a leak or undefined behaviour.  Without clang it says so and succeeds.
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v clang >/dev/null 2>&1 || ! command -v clang++ >/dev/null 2>&1; then
    echo "clang not found: fuzz targets skipped"
    exit 0
fi

BUILD_DIR=${FUZZ_BUILD_DIR:-build-fuzz}
SECONDS_EACH=${FUZZ_SECONDS:-60}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

CC=clang CXX=clang++ cmake -S . -B "$BUILD_DIR" -G Ninja -DVEXMO_FUZZ=ON -DVEXMO_TESTS=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

targets=()
for src in tests/fuzz/*_fuzzer.cpp; do
    targets+=("$(basename "$src" .cpp)")
done
cmake --build "$BUILD_DIR" --target "${targets[@]}"

# Seeds: option strings of the shapes the engine and the decoder meet.
seed_option_fuzzer() {
    local dir=$1 i=0
    local seeds=(
        '-c:v mpeg4 -c copy -i in.mp4 out.mp4'
        '-i in.avi -y out.mp4 -c copy'
        '-y -ss 5 -i "my file.mp4" -ss 1 -f null -'
        '-nostats -noshortest -shortest -- -o.mp4'
        '-h long'
        '-loglevel debug -report -hide_banner -i a -map 0:v -q:v 2.5 -fs 1e30 o'
        '-b:v 300k -flags +global_header -sws_flags bilinear -ich 2 -strict -2 o.mp4'
        'a\"b "a""b" \\\\"x y" tail\\'
        '-ar 44.5 -stream_loop 1 -readrate 1.5 -ss 1:02.5 -stats_period xx -drift nan'
        '-srcw 10 -bogus 1 -nofoo -fail x -version'
    )
    for s in "${seeds[@]}"; do
        printf '%s' "$s" > "$dir/seed$i"
        i=$((i + 1))
    done
    cat > "$WORK/option_fuzzer.dict" <<'DICT'
"-i"
"-c:v"
"-c"
"-codec:a:0"
"-y"
"-no"
"--"
"-"
"\""
"\\"
"\\\""
"\x09"
"-f"
"-ss"
"-fs"
"-ar"
"-q:v"
"-map"
"-h"
"-version"
"-fail"
"-loglevel"
"-hide_banner"
"-report"
"-b:v"
"-flags"
"-sws_flags"
"-srcw"
"-ich"
"-strict"
DICT
}

# Seeds: joined inputs.  The text up to the line feed ('@': a joiner with files, '#': an
# empty one), then the files added, the settings and what is done with the input.
seed_joiner_format_fuzzer() {
    local dir=$1
    printf '@\n\x01\x00\x00\x00\xff\x00\x00\x01\x03' > "$dir/seed0"
    printf '@\n\x07\x04\x40\x30\x00\x02\x04\x01\x8f' > "$dir/seed1"
    printf '@\n\x03\x08\xa0\x78\x03\x06\x06\x02\x5fred' > "$dir/seed2"
    printf '#\n\x00' > "$dir/seed3"
    printf '0\n' > "$dir/seed4"
    printf '18446744073709551616\n\x01' > "$dir/seed5"
    printf '@ \n\x05\x01\x00\x00\x00\x00\x00\x03\x4c' > "$dir/seed6"
    printf '@\n\x0f\x02\x10\x10\x00\x08\x05\x01\x27' > "$dir/seed7"
}

# Seeds: task option strings over the inputs the target makes (a.mp4, b.wav, c.mkv).
seed_task_options_fuzzer() {
    local dir=$1 i=0
    local seeds=(
        '-i a.mp4 -c copy -y o.mkv'
        '-i a.mp4 -i b.wav -map 0:v -map 1:a -c:v mpeg4 -c:a aac -shortest -y o.mp4'
        '-i c.mkv -map 0 -c copy -y o.mkv'
        '-ss 0.1 -t 0.2 -i c.mkv -map 0:a:1 -ac 2 -ar 22050 -y o.wav'
        '-f lavfi -i testsrc=size=32x32:rate=5:duration=1 -frames:v 2 -y o.avi'
        '-i a.mp4 -filter_complex "[0:v]split[a][b];[a][b]hstack[v]" -map "[v]" -y o.mkv'
        '-i a.mp4 -vf scale=16:16,format=gray -an -f null x'
        '-stream_loop 2 -i b.wav -af volume=2 -metadata title=x -y o.mka'
        '-i c.mkv -map 0:s -c:s srt -y o.srt'
        '-i a.mp4 -c:v mpeg4 -b:v 100k -g 5 -bf 2 -pix_fmt yuv420p -y o.m4v'
        '-i a.mp4 -f segment -segment_time 0.1 -c copy -y s%d.ts'
        '-re -itsoffset 1 -i a.mp4 -map 0:v -map_metadata -1 -disposition:v default -y o.mov'
    )
    for s in "${seeds[@]}"; do
        printf '%s' "$s" > "$dir/seed$i"
        i=$((i + 1))
    done
    cat > "$WORK/task_options_fuzzer.dict" <<'DICT'
"-i"
"a.mp4"
"b.wav"
"c.mkv"
"-map"
"0:v"
"1:a"
"-c"
"copy"
"-c:v"
"-c:a"
"-f"
"lavfi"
"null"
"-filter_complex"
"-vf"
"-af"
"-ss"
"-t"
"-to"
"-y"
"-n"
"-s"
"-r"
"-ar"
"-ac"
"-pix_fmt"
"-metadata"
"-map_metadata"
"-map_chapters"
"-disposition"
"-shortest"
"-stream_loop"
"-itsoffset"
"-frames"
"-aspect"
"-tag"
"-bsf"
"-attach"
"-dump_attachment"
"-filter_complex_script"
"-program"
"-copyts"
"mpeg4"
"aac"
"scale="
"o.mkv"
"o.mp4"
DICT
}

status=0
for t in "${targets[@]}"; do
    corpus="$WORK/corpus-$t"
    mkdir -p "$corpus"
    extra=()
    if declare -F "seed_$t" >/dev/null; then
        "seed_$t" "$corpus"
        [ -f "$WORK/$t.dict" ] && extra+=("-dict=$WORK/$t.dict")
    fi
    echo "== fuzzing $t for ${SECONDS_EACH}s =="
    if ! "$BUILD_DIR/bin/$t" -max_total_time="$SECONDS_EACH" -timeout=20 -rss_limit_mb=2048 \
        -max_len=4096 -print_final_stats=1 -artifact_prefix="$PWD/$BUILD_DIR/$t-" "${extra[@]}" \
        "$corpus" > "$WORK/$t.log" 2>&1; then
        tail -n 60 "$WORK/$t.log"
        echo "$t: FAILED (artifacts under $BUILD_DIR/$t-*)"
        status=1
    else
        grep -E "^stat::(number_of_executed_units|peak_rss_mb)" "$WORK/$t.log" || true
        echo "$t: no findings"
    fi
done
exit $status
