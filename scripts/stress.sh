#!/usr/bin/env bash
# The long stress runs: random control sequences over the encoder's tasks (1,000 by
# default) and a large damaged-media corpus through vexmo convert and vexmo join, both
# from the seed given on the command line, so a failing run is repeated with its seed.
#
#   scripts/stress.sh [SEED] [SEQUENCES] [DAMAGED_COPIES]
#
# STRESS_BUILD chooses the build: normal (default), asan (address + undefined behaviour)
# or tsan (thread sanitizer; the damaged corpus is skipped there, it has no threads of
# its own to check).  Exits non-zero on any failure; a deadlock ends the run with the
# sequence that hung.
set -euo pipefail
cd "$(dirname "$0")/.."

SEED=${1:-$(date +%s)}
SEQUENCES=${2:-1000}
COPIES=${3:-10}
KIND=${STRESS_BUILD:-normal}

case "$KIND" in
normal) DIR=build; FLAGS=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
asan)
    DIR=build-asan; FLAGS=(-DCMAKE_BUILD_TYPE=Debug -DVEXMO_SANITIZE=ON)
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:halt_on_error=1:strict_string_checks=1
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0 ;;
tsan)
    DIR=build-tsan; FLAGS=(-DCMAKE_BUILD_TYPE=Debug -DVEXMO_TSAN=ON)
    export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp ;;
*) echo "STRESS_BUILD must be normal, asan or tsan" >&2; exit 2 ;;
esac

targets=(encoder_controls_test)
[ "$KIND" != tsan ] && targets+=(damaged_media_test vexmo_cli)
cmake -S . -B "$DIR" -G Ninja "${FLAGS[@]}" >/dev/null
cmake --build "$DIR" -j "$(nproc 2>/dev/null || echo 2)" --target "${targets[@]}"

echo "== $SEQUENCES control sequences from seed $SEED ($KIND build) =="
start=$(date +%s)
VEXMO_CONTROL_SEQUENCES=$SEQUENCES VEXMO_CONTROL_SEED=$SEED "$DIR/bin/encoder_controls_test"
echo "control sequences: $(( $(date +%s) - start )) s"

if [ "$KIND" != tsan ]; then
    echo "== damaged corpus, $COPIES copies per source and damage, seed $SEED =="
    start=$(date +%s)
    VEXMO_DAMAGE_SEED=$SEED VEXMO_DAMAGE_COPIES=$COPIES "$DIR/bin/damaged_media_test"
    echo "damaged corpus: $(( $(date +%s) - start )) s"
fi
echo "stress runs passed (seed $SEED)"
