#!/usr/bin/env bash
# Transcoding benchmark: the engine (vexmo convert) against the plain single-thread loop
# of bench/plain_transcode.cpp, on two generated 60 s 640x480 25 fps clips (H.264 + AAC),
# each transcoded to 320x240 mpeg4 320k + AAC 128k in mp4.  Prints wall time, CPU time
# and peak memory of both per clip and in total, and the ratios engine / plain.
#
#   bench/run.sh [BUILD_DIR]       (default: build; the clips are kept in BUILD_DIR/bench-data)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${1:-$root/build}
bin=$build/bin
data=$build/bench-data

cmake --build "$build" --target vexmo_cli bench_plain_transcode bench_measure bench_make_clips >/dev/null
mkdir -p "$data"
clips=(clip1.mp4 clip2.mp4)
if [ ! -s "$data/${clips[0]}" ] || [ ! -s "$data/${clips[1]}" ]; then
    echo "making the clips in $data ..."
    (cd "$data" && "$bin/bench_make_clips" "${clips[@]}" >/dev/null)
fi

# field NAME FILE: the value of NAME= in the result line of bench_measure.
field() { sed -n "s/.*\b$1=\([^ ]*\).*/\1/p" "$2"; }

# run LABEL LOG OUTPUT COMMAND...: measures the command (which writes OUTPUT); its own
# output goes to LOG.
run() {
    local label=$1 log=$2 output=$3
    shift 3
    rm -f "$output"
    "$bin/bench_measure" -o "$log.result" "$@" >"$log" 2>&1 || true
    printf '%-22s status=%s wall=%ss cpu=%ss peak=%sMB output=%s\n' "$label" \
        "$(field status "$log.result")" "$(field wall_s "$log.result")" "$(field cpu_s "$log.result")" \
        "$(awk '{print int($1 / 1024 + 0.5)}' <<<"$(field maxrss_kb "$log.result")")" \
        "$(stat -c '%s bytes' "$output" 2>/dev/null || echo none)"
}

total() {  # total KIND FIELD: sum (or max for memory) over the clips
    local kind=$1 name=$2 sum=0
    for clip in "${clips[@]}"; do
        local value
        value=$(field "$name" "$data/$kind-$clip.log.result")
        if [ "$name" = maxrss_kb ]; then
            sum=$(awk -v a="$sum" -v b="$value" 'BEGIN {print (a > b ? a : b)}')
        else
            sum=$(awk -v a="$sum" -v b="$value" 'BEGIN {print a + b}')
        fi
    done
    echo "$sum"
}

echo "clips: ${clips[*]} (60 s, 640x480, 25 fps, H.264 + AAC) -> 320x240 mpeg4 320k + AAC 128k, mp4"
engine_failed=""
for clip in "${clips[@]}"; do
    run "plain $clip" "$data/plain-$clip.log" "$data/plain-out-$clip" \
        "$bin/bench_plain_transcode" "$data/$clip" "$data/plain-out-$clip"
    if [ "$(field status "$data/plain-$clip.log.result")" != 0 ]; then
        echo "the plain loop failed on $clip:"
        tail -5 "$data/plain-$clip.log"
        exit 1
    fi
    run "engine $clip" "$data/engine-$clip.log" "$data/engine-out-$clip" \
        "$bin/vexmo" convert -y -i "$data/$clip" -s 320x240 \
        -c:v mpeg4 -b:v 320k -c:a aac -b:a 128k "$data/engine-out-$clip"
    if [ "$(field status "$data/engine-$clip.log.result")" != 0 ]; then
        engine_failed="$clip"
    fi
done

echo
if [ -n "$engine_failed" ]; then
    echo "The engine could not transcode $engine_failed, so there are no ratios.  Its last lines:"
    grep -v '^\s*$' "$data/engine-$engine_failed.log" | tail -3 | sed 's/^/    /'
    if grep -q "not available yet" "$data/engine-$engine_failed.log"; then
        echo "(this build of the engine does not decode or encode yet: only stream copy runs)"
    fi
    exit 1
fi

pw=$(total plain wall_s); pc=$(total plain cpu_s); pm=$(total plain maxrss_kb)
ew=$(total engine wall_s); ec=$(total engine cpu_s); em=$(total engine maxrss_kb)
awk -v pw="$pw" -v pc="$pc" -v pm="$pm" -v ew="$ew" -v ec="$ec" -v em="$em" 'BEGIN {
    printf "%-8s %10s %10s %12s\n", "", "wall s", "cpu s", "peak MB"
    printf "%-8s %10.2f %10.2f %12.1f\n", "plain", pw, pc, pm / 1024
    printf "%-8s %10.2f %10.2f %12.1f\n", "engine", ew, ec, em / 1024
    printf "%-8s %10.3f %10.3f %12.3f\n", "ratio", ew / pw, ec / pc, em / pm
}'

# The joining job: vexmo join of both clips into one file, at the window's settings,
# against the plain loop's two transcodes in sequence (the same decoding, scaling and
# encoding work, without joining).
echo
echo "joining: vexmo join ${clips[*]} -> one 320x240 mp4, against the plain loop over both clips in sequence"
joined="$data/joined.mp4"
join_args=()
for clip in "${clips[@]}"; do join_args+=("$data/$clip"); done
run "join" "$data/join.log" "$joined" "$bin/vexmo" join -y -o "$joined" "${join_args[@]}"
if [ "$(field status "$data/join.log.result")" != 0 ]; then
    echo "vexmo join failed, so there are no ratios.  Its last lines:"
    grep -v '^\s*$' "$data/join.log" | tail -3 | sed 's/^/    /'
    exit 1
fi
jw=$(field wall_s "$data/join.log.result"); jc=$(field cpu_s "$data/join.log.result")
jm=$(field maxrss_kb "$data/join.log.result")
awk -v pw="$pw" -v pc="$pc" -v pm="$pm" -v jw="$jw" -v jc="$jc" -v jm="$jm" 'BEGIN {
    printf "%-8s %10s %10s %12s\n", "", "wall s", "cpu s", "peak MB"
    printf "%-8s %10.2f %10.2f %12.1f\n", "plain", pw, pc, pm / 1024
    printf "%-8s %10.2f %10.2f %12.1f\n", "join", jw, jc, jm / 1024
    printf "%-8s %10.3f %10.3f %12.3f\n", "ratio", jw / pw, jc / pc, jm / pm
}'
