#!/usr/bin/env bash
# Benchmarks, each against a baseline measured in the same run:
#   join     vexmo join of two generated 60 s 640x480 25 fps clips (H.264 + AAC) at the
#            window's settings (320x240 mpeg4 320k + AAC 128k, mp4) against the plain
#            single-thread loop of bench/plain_transcode.cpp over both clips; REPEAT runs
#            of each (default 3), interleaved, the best of each counted.
#   copy     vexmo join --mode copy of the same two clips against the encoding join of
#            them in the same run (REPEAT interleaved runs, the best of each), on all cores
#            and pinned to two (taskset -c 0,1); the copied file's packet counts and length
#            are checked against the clips'.
#   convert  vexmo convert of each clip to the same settings against the plain loop.
#   memory   peak memory of vexmo join over 200 short clips and over one long clip, at
#            10 % of the join and at its end.
#   tasks    eight tasks at once on the encoder component (Start(8)) against the same
#            eight tasks one at a time (Start(1)): tasks per second.
#   stop     time from Stop(False) to the terminate events while a task transcodes, and from
#            Stop(True) on the main thread (events there) to its return and the final event.
#   targets  the joining job's figures against their targets, pinned to two cores
#            (taskset -c 0,1) and on all cores: join wall and CPU time over the plain
#            loop, vexmo convert of one clip over the plain loop on it, peak memory of the
#            join of 200 short clips, and GStreamer's concat pipeline doing the same join
#            as a peer (when gst-launch-1.0 is installed; its plugins are installed here
#            when missing and apt-get may).  REPEAT interleaved rounds, medians.  On two
#            cores it also measures what bounds these figures: the clips' video decoding
#            alone on the decoder's two frame threads and on one.
#
#   bench/run.sh [BUILD_DIR [SECTION...]]   (default: build, all sections; the clips are
#                                            kept in BUILD_DIR/bench-data)
#   TWO_CORES=10,11 picks the two cores of the pinned runs (default 0,1).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=$(realpath -m "${1:-$root/build}")
[ $# -gt 0 ] && shift
sections=${*:-join copy convert memory tasks stop targets}
repeat=${REPEAT:-3}
two_cores=${TWO_CORES:-0,1}
bin=$build/bin
data=$build/bench-data
want() { [[ " $sections " == *" $1 "* ]]; }

cmake --build "$build" --target vexmo_cli bench_plain_transcode bench_measure bench_make_clips \
    bench_encoder_tasks bench_count_packets >/dev/null
echo "machine: $(nproc) cores, load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
mkdir -p "$data"
clips=(clip1.mp4 clip2.mp4)
if [ ! -s "$data/${clips[0]}" ] || [ ! -s "$data/${clips[1]}" ]; then
    echo "making the clips in $data ..."
    (cd "$data" && "$bin/bench_make_clips" "${clips[@]}" >/dev/null)
fi

# field NAME FILE: the value of NAME= in the result line of bench_measure.
field() { sed -n "s/.*\b$1=\([^ ]*\).*/\1/p" "$2"; }

# run LABEL LOG OUTPUTS COMMAND...: measures the command (which writes the files OUTPUTS, a
# colon-separated list); its own output goes to LOG.  The bytes written are summed.
run() {
    local label=$1 log=$2 outputs=$3
    shift 3
    local files
    IFS=: read -r -a files <<<"$outputs"
    rm -f "${files[@]}"
    "$bin/bench_measure" -o "$log.result" "$@" >"$log" 2>&1 || true
    printf '%-22s status=%s wall=%ss cpu=%ss peak=%sMB output=%s\n' "$label" \
        "$(field status "$log.result")" "$(field wall_s "$log.result")" "$(field cpu_s "$log.result")" \
        "$(awk '{print int($1 / 1024 + 0.5)}' <<<"$(field maxrss_kb "$log.result")")" \
        "$(stat -c '%s' "${files[@]}" 2>/dev/null | awk '{sum += $1} END {print NR ? sum " bytes" : "none"}')"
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

# median: the median of the numbers on standard input, one per line.
median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2)}'; }

# best FIELD FILE...: the smallest value of FIELD over the result files.
best() {
    local name=$1
    shift
    for f in "$@"; do field "$name" "$f"; done | sort -g | head -1
}

# ---- join: the joining job against the plain loop over both clips ---------------------
if want join; then
    echo
    echo "join: vexmo join ${clips[*]} (60 s 640x480 H.264 + AAC each) -> one 320x240 mpeg4 320k + AAC 128k mp4,"
    echo "      against the plain single-thread loop over both clips; $repeat interleaved runs each, best counted"
    joined="$data/joined.mp4"
    plain_args=()
    join_args=()
    for clip in "${clips[@]}"; do
        plain_args+=("$data/$clip" "$data/plain-out-$clip")
        join_args+=("$data/$clip")
    done
    plain_results=()
    join_results=()
    for ((i = 1; i <= repeat; i++)); do
        run "plain (run $i)" "$data/plain-both-$i.log" "$data/plain-out-${clips[0]}:$data/plain-out-${clips[1]}" \
            "$bin/bench_plain_transcode" "${plain_args[@]}"
        if [ "$(field status "$data/plain-both-$i.log.result")" != 0 ]; then
            echo "the plain loop failed:"
            tail -5 "$data/plain-both-$i.log"
            exit 1
        fi
        run "join (run $i)" "$data/join-$i.log" "$joined" "$bin/vexmo" join -y -o "$joined" "${join_args[@]}"
        if [ "$(field status "$data/join-$i.log.result")" != 0 ]; then
            echo "vexmo join failed, so there are no ratios.  Its last lines:"
            grep -v '^\s*$' "$data/join-$i.log" | tail -3 | sed 's/^/    /'
            exit 1
        fi
        plain_results+=("$data/plain-both-$i.log.result")
        join_results+=("$data/join-$i.log.result")
    done
    pw=$(best wall_s "${plain_results[@]}"); pc=$(best cpu_s "${plain_results[@]}")
    pm=$(best maxrss_kb "${plain_results[@]}")
    jw=$(best wall_s "${join_results[@]}"); jc=$(best cpu_s "${join_results[@]}")
    jm=$(best maxrss_kb "${join_results[@]}")
    awk -v pw="$pw" -v pc="$pc" -v pm="$pm" -v jw="$jw" -v jc="$jc" -v jm="$jm" 'BEGIN {
        printf "%-8s %10s %10s %12s\n", "", "wall s", "cpu s", "peak MB"
        printf "%-8s %10.3f %10.3f %12s   (targets: 0.75, 1.10, peak <= 100 MB)\n", "ratio", jw / pw, jc / pc, ""
        printf "%-8s %10.2f %10.2f %12.1f\n", "join", jw, jc, jm / 1024
        printf "%-8s %10.2f %10.2f %12.1f\n", "plain", pw, pc, pm / 1024
    }'
    # On a shared machine the speed of the cores drifts between runs; the ratio of each
    # join to the plain run just before it, the median over the runs, is less at its mercy.
    paired() {  # paired FIELD: the median over the runs of join / plain
        for ((i = 0; i < repeat; i++)); do
            awk -v j="$(field "$1" "${join_results[$i]}")" -v p="$(field "$1" "${plain_results[$i]}")" \
                'BEGIN {printf "%.4f\n", j / p}'
        done | median
    }
    printf '%-8s %10.3f %10.3f   (median of the %d paired runs)\n' "ratio" "$(paired wall_s)" "$(paired cpu_s)" "$repeat"
    # Context switches of the join: all of them, and the voluntary ones (a thread waited for
    # another; the involuntary rest grows with the machine's load).
    for kind in csw vcsw; do
        values=$(for f in "${join_results[@]}"; do field $kind "$f"; done)
        echo "context switches of the join ($kind): $(tr '\n' ' ' <<<"$values")(median $(median <<<"$values"))"
    done
fi

# ---- copy: the copying join against the encoding join of the same clips ------------------
if want copy; then
    echo
    echo "copy: vexmo join --mode copy ${clips[*]} -> one mp4, against vexmo join of the same clips (encoding);"
    echo "      $repeat interleaved runs each, best counted (expected: the copy at least 30 times faster),"
    echo "      on all cores and pinned to two (taskset -c $two_cores)"
    copied="$data/copied.mp4"
    encoded="$data/encoded.mp4"
    copy_args=()
    for clip in "${clips[@]}"; do copy_args+=("$data/$clip"); done
    for cores in all 2; do
        pin=()
        [ "$cores" = 2 ] && pin=(taskset -c "$two_cores")
        echo "  on $([ "$cores" = 2 ] && echo "2 cores" || echo "all $(nproc) cores"):"
        encode_results=()
        copy_results=()
        for ((i = 1; i <= repeat; i++)); do
            run "encode join (run $i)" "$data/encode-$cores-$i.log" "$encoded" \
                "${pin[@]}" "$bin/vexmo" join -y -o "$encoded" "${copy_args[@]}"
            run "copy join (run $i)" "$data/copy-$cores-$i.log" "$copied" \
                "${pin[@]}" "$bin/vexmo" join --mode copy -y -o "$copied" "${copy_args[@]}"
            for log in "$data/encode-$cores-$i.log" "$data/copy-$cores-$i.log"; do
                if [ "$(field status "$log.result")" != 0 ]; then
                    echo "a join failed, so there is no ratio.  Its last lines:"
                    grep -v '^\s*$' "$log" | tail -3 | sed 's/^/    /'
                    exit 1
                fi
            done
            encode_results+=("$data/encode-$cores-$i.log.result")
            copy_results+=("$data/copy-$cores-$i.log.result")
        done
        ew=$(best wall_s "${encode_results[@]}"); cw=$(best wall_s "${copy_results[@]}")
        paired_copy=$(for ((i = 0; i < repeat; i++)); do
            awk -v e="$(field wall_s "${encode_results[$i]}")" -v c="$(field wall_s "${copy_results[$i]}")" \
                'BEGIN {printf "%.4f\n", e / c}'
        done | median)
        awk -v e="$ew" -v c="$cw" -v m="$paired_copy" 'BEGIN {
            printf "    encode %.3f s, copy %.3f s: copy %.1f times faster (median of the paired runs %.1f; expected >= 30)\n", e, c, e / c, m
        }'
        # The copied file holds every packet of both clips and their summed length.
        "$bin/bench_count_packets" "${copy_args[@]}" "$copied" | awk '
            { for (i = 2; i <= NF; i++) { split($i, kv, "="); v[NR, kv[1]] = kv[2] } }
            END {
                n = NR; ok = 1
                for (k = 1; k < n; k++) { sv += v[k, "video"]; sa += v[k, "audio"]; ss += v[k, "seconds"] }
                if (v[n, "video"] != sv || v[n, "audio"] != sa) ok = 0
                d = v[n, "seconds"] - ss; if (d < 0) d = -d
                if (d > 0.05) ok = 0
                printf "    copied file: %d video + %d audio packets (the clips: %d + %d), %.3f s (the clips: %.3f s): %s\n",
                    v[n, "video"], v[n, "audio"], sv, sa, v[n, "seconds"], ss, ok ? "ok" : "MISMATCH"
                exit ok ? 0 : 1
            }' || exit 1
    done
fi

# ---- convert: vexmo convert of each clip against the plain loop ------------------------
if want convert; then
    echo
    echo "convert: each clip -> 320x240 mpeg4 320k + AAC 128k, mp4 (one run each)"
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
    if [ -n "$engine_failed" ]; then
        echo "The engine could not transcode $engine_failed, so there are no ratios.  Its last lines:"
        grep -v '^\s*$' "$data/engine-$engine_failed.log" | tail -3 | sed 's/^/    /'
        exit 1
    fi
    pw=$(total plain wall_s); pc=$(total plain cpu_s); pm=$(total plain maxrss_kb)
    ew=$(total engine wall_s); ec=$(total engine cpu_s); em=$(total engine maxrss_kb)
    awk -v pw="$pw" -v pc="$pc" -v pm="$pm" -v ew="$ew" -v ec="$ec" -v em="$em" 'BEGIN {
        printf "%-8s %10s %10s %12s\n", "", "wall s", "cpu s", "peak MB"
        printf "%-8s %10.3f %10.3f %12.3f\n", "ratio", ew / pw, ec / pc, em / pm
        printf "%-8s %10.2f %10.2f %12.1f\n", "engine", ew, ec, em / 1024
        printf "%-8s %10.2f %10.2f %12.1f\n", "plain", pw, pc, pm / 1024
    }'
fi

# ---- memory over a long join -------------------------------------------------------------

# join_memory LABEL FILE...: joins the files and prints the peak memory when the progress
# line first reaches 10 %, and at the end.
join_memory() {
    local label=$1
    shift
    local log="$data/memory-$label.log" out="$data/memory-$label.mp4"
    rm -f "$out"
    "$bin/bench_measure" -o "$log.result" "$bin/vexmo" join -y -o "$out" "$@" >"$log" 2>&1 &
    local measure=$! pid="" at10=""
    while kill -0 "$measure" 2>/dev/null; do
        [ -z "$pid" ] && pid=$(pgrep -P "$measure" | head -1 || true)
        if [ -n "$pid" ] && [ -z "$at10" ] && grep -qE 'join +([1-9][0-9]|100)%' "$log" 2>/dev/null; then
            at10=$(awk '/^VmHWM/ {print $2}' "/proc/$pid/status" 2>/dev/null || true)
        fi
        sleep 0.05
    done
    wait "$measure" || true
    if [ "$(field status "$log.result")" != 0 ]; then
        echo "vexmo join of the $label failed:"
        grep -v '^\s*$' "$log" | tail -3 | sed 's/^/    /'
        return 1
    fi
    awk -v a="${at10:-0}" -v b="$(field maxrss_kb "$log.result")" -v l="$label" -v w="$(field wall_s "$log.result")" \
        'BEGIN {printf "%-22s peak at 10%%: %6.1f MB   peak at 100%%: %6.1f MB   (wall %s s)\n", l, a / 1024, b / 1024, w}'
}

# make_short_clips: the 200 short clips of a long join (2 s 640x480 each, one clip
# copied) in $data/short, their paths in the array shorts.
make_short_clips() {
    [ -s "$data/short.mp4" ] || (cd "$data" && "$bin/bench_make_clips" --seconds 2 short.mp4 >/dev/null)
    mkdir -p "$data/short"
    shorts=()
    for i in $(seq -w 1 200); do
        [ -s "$data/short/s$i.mp4" ] || cp "$data/short.mp4" "$data/short/s$i.mp4"
        shorts+=("$data/short/s$i.mp4")
    done
}

if want memory; then
    echo
    echo "memory: vexmo join (default settings) of 200 short clips (2 s 640x480 each, one clip copied) and of one"
    echo "        long clip (10 min 320x240); peak resident memory at 10 % of the join and at its end"
    make_short_clips
    [ -s "$data/long.mp4" ] || (cd "$data" && "$bin/bench_make_clips" --seconds 600 --size 320x240 long.mp4 >/dev/null)
    join_memory "200 short clips" "${shorts[@]}"
    join_memory "one long clip" "$data/long.mp4"
fi

# ---- tasks: eight at once against one at a time ---------------------------------------------

# tasks_ratio THREADS LABEL: eight tasks at once against the same eight one at a time, with
# "-threads THREADS" for every codec of the task (empty: the codecs' own choice).
tasks_ratio() {
    local threads=$1 label=$2 one=() eight=()
    echo "  $label:"
    for ((i = 1; i <= repeat; i++)); do
        r1=$("$bin/bench_encoder_tasks" tasks 8 1 "$data/task.mp4" "$data/tasks" $threads)
        r8=$("$bin/bench_encoder_tasks" tasks 8 8 "$data/task.mp4" "$data/tasks" $threads)
        echo "    run $i: one at a time: $r1"
        echo "           eight at once:  $r8"
        one+=("$(sed -n 's/.*tasks_per_s=\([^ ]*\).*/\1/p' <<<"$r1")")
        eight+=("$(sed -n 's/.*tasks_per_s=\([^ ]*\).*/\1/p' <<<"$r8")")
    done
    t1=$(printf '%s\n' "${one[@]}" | sort -g | tail -1)
    t8=$(printf '%s\n' "${eight[@]}" | sort -g | tail -1)
    local pairs
    pairs=$(for ((i = 0; i < repeat; i++)); do awk -v a="${one[$i]}" -v b="${eight[$i]}" 'BEGIN {printf "%.4f\n", b / a}'; done |
        median)
    awk -v a="$t1" -v b="$t8" -v l="$label" -v m="$pairs" 'BEGIN {printf "    throughput ratio eight at once / one at a time (%s): %.3f  (%.3f / %.3f tasks/s; median of the paired runs %.3f; target 1.8)\n", l, b / a, b, a, m}'
}

if want tasks; then
    echo
    echo "tasks: 8 tasks (a 10 s 640x480 clip -> 320x240 mpeg4 + AAC each) on the encoder component,"
    echo "       Start(8) against Start(1); $repeat interleaved runs each, best counted"
    [ -s "$data/task.mp4" ] || (cd "$data" && "$bin/bench_make_clips" --seconds 10 task.mp4 >/dev/null)
    mkdir -p "$data/tasks"
    tasks_ratio 1 "codecs on one thread each (-threads 1)"
    tasks_ratio "" "codecs' own thread choice, one task alone already uses both cores"
fi

# ---- stop latency ------------------------------------------------------------------------------
if want stop; then
    echo
    echo "stop: Stop(False) 1 s into transcoding ${clips[0]}; time to the terminate events ($repeat runs),"
    echo "      then Stop(True) from the main thread with the events on it (expected: well under 200 ms)"
    mkdir -p "$data/tasks"
    for ((i = 1; i <= repeat; i++)); do
        echo "  run $i: $("$bin/bench_encoder_tasks" stop "$data/${clips[0]}" "$data/tasks")"
    done
    for ((i = 1; i <= repeat; i++)); do
        echo "  main thread, run $i: $("$bin/bench_encoder_tasks" stop-main "$data/${clips[0]}" "$data/tasks")"
    done
fi

# ---- targets: the joining job's figures against their targets, on two cores and on all ----

# gst_ready: true when gst-launch-1.0 has the elements of the peer pipeline; installs the
# plugin packages once when they are missing and this user may.
gst_elements=(concat qtdemux avdec_h264 aacparse avdec_aac videoscale videoconvert audioconvert
    audioresample avenc_aac mp4mux filesink)
gst_ready() {
    command -v gst-launch-1.0 >/dev/null || return 1
    local missing=()
    for e in "${gst_elements[@]}"; do gst-inspect-1.0 "$e" >/dev/null 2>&1 || missing+=("$e"); done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
        echo "  installing GStreamer's plugins for the peer (missing: ${missing[*]}) ..."
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq gstreamer1.0-plugins-base gstreamer1.0-plugins-good \
            gstreamer1.0-plugins-ugly gstreamer1.0-libav >/dev/null 2>&1 || true
    fi
    for e in "${gst_elements[@]}"; do gst-inspect-1.0 "$e" >/dev/null 2>&1 || return 1; done
}

# gst_join OUT CLIP...: sets gst_cmd to the GStreamer pipeline that joins the clips as
# vexmo join does (320x240, video $gst_video_enc at 320 kbit/s, AAC 128 kbit/s, mp4): each
# clip's streams decoded and fed to one concat element per kind.
gst_join() {
    local out=$1
    shift
    local venc
    case $gst_video_enc in
    x264enc) venc="x264enc bitrate=320" ;;
    *) venc="$gst_video_enc bitrate=320000" ;;
    esac
    gst_cmd=(gst-launch-1.0 -q concat name=vc ! queue ! videoscale ! videoconvert ! video/x-raw,width=320,height=240,format=I420
        ! $venc ! queue ! mux.video_0
        concat name=ac ! queue ! audioconvert ! audioresample ! avenc_aac bitrate=128000 ! queue ! mux.audio_0
        mp4mux name=mux ! filesink location="$out")
    local i=0
    for clip in "$@"; do
        gst_cmd+=(filesrc location="$clip" ! qtdemux name=d$i
            d$i.video_0 ! queue max-size-time=0 max-size-buffers=0 max-size-bytes=0 ! avdec_h264 ! vc.
            d$i.audio_0 ! queue max-size-time=0 max-size-buffers=0 max-size-bytes=0 ! aacparse ! avdec_aac ! ac.)
        i=$((i + 1))
    done
}

# pinned LABEL LOG OUTPUT COMMAND...: bench_measure of the command under $pin; prints
# nothing, fails when the command did.
pinned() {
    local label=$1 log=$2 output=$3
    shift 3
    rm -f "$output"
    "${pin[@]}" "$bin/bench_measure" -o "$log.result" "$@" >"$log" 2>&1 || true
    if [ "$(field status "$log.result")" != 0 ] || [ ! -s "$output" ]; then
        echo "  $label failed; its last lines:"
        grep -v '^\s*$' "$log" | tail -3 | sed 's/^/    /'
        return 1
    fi
}

# ratios NAME_A NAME_B FIELD: the median over the rounds of A / B.
ratios() {
    for ((i = 1; i <= repeat; i++)); do
        awk -v a="$(field "$3" "$data/t-$1-$i.log.result")" -v b="$(field "$3" "$data/t-$2-$i.log.result")" \
            'BEGIN {printf "%.4f\n", a / b}'
    done | median
}

# medianof NAME FIELD: the median of FIELD over the rounds.
medianof() { for ((i = 1; i <= repeat; i++)); do field "$2" "$data/t-$1-$i.log.result"; done | median; }

# figure TEXT VALUE OP TARGET: one line with its verdict.
figure() {
    awk -v t="$1" -v v="$2" -v op="$3" -v g="$4" 'BEGIN {
        ok = (op == "<=") ? v <= g + 1e-9 : v >= g - 1e-9
        printf "  %-58s %8.3f   target %s %-5s %s\n", t, v, op, g, ok ? "met" : "MISSED"
    }'
}

if want targets; then
    echo
    echo "targets: the join of ${clips[*]} (window settings) and vexmo convert of ${clips[0]} against the plain loop,"
    echo "         and GStreamer's concat pipeline as a peer; $repeat interleaved rounds, medians of the per-round ratios"
    gst_video_enc=""
    if gst_ready; then
        gst_video_enc=${GST_VIDEO_ENC:-$(gst-inspect-1.0 avenc_mpeg4 >/dev/null 2>&1 && echo avenc_mpeg4 || echo x264enc)}
        gst-inspect-1.0 "$gst_video_enc" >/dev/null 2>&1 || gst_video_enc=""
    fi
    [ -n "$gst_video_enc" ] && echo "  peer: gst-launch-1.0 $(gst-launch-1.0 --version | sed -n 's/.*version //p' | head -1), video encoder $gst_video_enc" ||
        echo "  peer: not measured (gst-launch-1.0 or its plugins are missing)"
    make_short_clips
    clip_paths=()
    plain_pairs=()
    for clip in "${clips[@]}"; do
        clip_paths+=("$data/$clip")
        plain_pairs+=("$data/$clip" "$data/t-plain-out-$clip")
    done
    all=$(nproc)
    for cores in 2 all; do
        if [ "$cores" = 2 ]; then
            pin=(taskset -c "$two_cores")
            wall_target=0.50
        else
            pin=()
            wall_target=0.30
        fi
        echo
        echo "  on $([ "$cores" = 2 ] && echo "2 cores (taskset -c $two_cores)" || echo "all $all cores"):"
        for ((i = 1; i <= repeat; i++)); do
            pinned "plain loop" "$data/t-plain-$i.log" "$data/t-plain-out-${clips[-1]}" \
                "$bin/bench_plain_transcode" "${plain_pairs[@]}" || exit 1
            pinned "vexmo join" "$data/t-join-$i.log" "$data/t-joined.mp4" \
                "$bin/vexmo" join -y -o "$data/t-joined.mp4" "${clip_paths[@]}" || exit 1
            if [ -n "$gst_video_enc" ]; then
                gst_join "$data/t-gst.mp4" "${clip_paths[@]}"
                pinned "GStreamer" "$data/t-gst-$i.log" "$data/t-gst.mp4" "${gst_cmd[@]}" || exit 1
            fi
            pinned "plain loop, one clip" "$data/t-plain1-$i.log" "$data/t-plain1-out.mp4" \
                "$bin/bench_plain_transcode" "$data/${clips[0]}" "$data/t-plain1-out.mp4" || exit 1
            if [ "$cores" = 2 ]; then
                # What bounds the two-core figures: the clips' video decoding alone, on the
                # decoder's two frame threads and on one (its output is its own log).
                for t in 1 2; do
                    pinned "decoding alone, $t threads" "$data/t-dec$t-$i.log" "$data/t-dec$t-$i.log" \
                        "$bin/bench_plain_transcode" --decode-only $t "${clip_paths[@]}" || exit 1
                done
            fi
            pinned "vexmo convert" "$data/t-convert-$i.log" "$data/t-convert.mp4" \
                "$bin/vexmo" convert -y -i "$data/${clips[0]}" -s 320x240 -c:v mpeg4 -b:v 320k -c:a aac -b:a 128k \
                "$data/t-convert.mp4" || exit 1
            printf '    round %d: plain %ss, join %ss (cpu %ss)%s, plain one clip %ss, convert %ss\n' "$i" \
                "$(field wall_s "$data/t-plain-$i.log.result")" "$(field wall_s "$data/t-join-$i.log.result")" \
                "$(field cpu_s "$data/t-join-$i.log.result")" \
                "$([ -n "$gst_video_enc" ] && echo ", GStreamer $(field wall_s "$data/t-gst-$i.log.result")s")" \
                "$(field wall_s "$data/t-plain1-$i.log.result")" "$(field wall_s "$data/t-convert-$i.log.result")"
        done
        figure "join wall time / plain loop" "$(ratios join plain wall_s)" "<=" "$wall_target"
        if [ "$cores" = 2 ]; then
            figure "join CPU time / plain loop" "$(ratios join plain cpu_s)" "<=" 1.00
            figure "vexmo convert of one clip, wall time / plain loop" "$(ratios convert plain1 wall_s)" "<=" 0.60
        else
            # Informative: the targets of these two are set on two cores.
            printf '  %-58s %8.3f\n' "join CPU time / plain loop" "$(ratios join plain cpu_s)"
            printf '  %-58s %8.3f\n' "vexmo convert of one clip, wall time / plain loop" "$(ratios convert plain1 wall_s)"
        fi
        if [ -n "$gst_video_enc" ]; then
            figure "GStreamer's wall time / join's (times faster)" "$(ratios gst join wall_s)" ">=" \
                "$([ "$cores" = 2 ] && echo 1.40 || echo 1.00)"
        fi
        [ -n "$gst_video_enc" ] && printf '  %-58s %8.3f\n' "GStreamer's CPU time / plain loop" "$(ratios gst plain cpu_s)"
        printf '  %-58s %8.2f s (plain %.2f s)\n' "join wall time, median" "$(medianof join wall_s)" "$(medianof plain wall_s)"
        if [ "$cores" = 2 ]; then
            echo "  what bounds them (medians of the per-round ratios):"
            printf '  %-58s %8.3f\n' "decoding alone on 2 threads, wall time / plain loop" "$(ratios dec2 plain wall_s)"
            printf '  %-58s %8.3f\n' "decoding's CPU time, 2 threads / 1 thread" "$(ratios dec2 dec1 cpu_s)"
            printf '  %-58s %8.3f\n' "decoding alone on 1 thread, CPU time / plain loop" "$(ratios dec1 plain cpu_s)"
            # The plain loop's work with its decoding on two threads: the least CPU time a
            # join that decodes on both cores needs; half of it, or the decoding alone if
            # longer, the least wall time.
            floor=$(for ((i = 1; i <= repeat; i++)); do
                awk -v pc="$(field cpu_s "$data/t-plain-$i.log.result")" -v pw="$(field wall_s "$data/t-plain-$i.log.result")" \
                    -v d1="$(field cpu_s "$data/t-dec1-$i.log.result")" -v d2="$(field cpu_s "$data/t-dec2-$i.log.result")" \
                    -v w2="$(field wall_s "$data/t-dec2-$i.log.result")" \
                    'BEGIN {c = pc - d1 + d2; w = c / 2 > w2 ? c / 2 : w2; printf "%.4f %.4f\n", c / pc, w / pw}'
            done)
            printf '  %-58s %8.3f\n' "least join CPU time / plain loop (decoding on 2 threads)" "$(cut -d' ' -f1 <<<"$floor" | median)"
            printf '  %-58s %8.3f\n' "least join wall time / plain loop (decoding on 2 threads)" "$(cut -d' ' -f2 <<<"$floor" | median)"
        fi
        mlog="$data/t-memory.log"
        pinned "join of 200 clips" "$mlog" "$data/t-memory.mp4" \
            "$bin/vexmo" join -y -o "$data/t-memory.mp4" "${shorts[@]}" || exit 1
        figure "join of 200 short clips, peak memory MB" \
            "$(awk -v k="$(field maxrss_kb "$mlog.result")" 'BEGIN {print k / 1024}')" "<=" 100
    done
fi
