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
        -max_len=4096 -print_final_stats=1 -artifact_prefix="$BUILD_DIR/$t-" "${extra[@]}" \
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
