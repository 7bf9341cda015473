#!/usr/bin/env bash
# Installs the dependencies, builds Vexmo twice (normal and AddressSanitizer +
# UndefinedBehaviorSanitizer) and runs every test in both builds.  The joiner window's
# tests run on a virtual display of their own (tests/run-on-display.sh, xvfb-run).
set -euo pipefail
cd "$(dirname "$0")"

./scripts/setup-deps.sh

JOBS=$(nproc 2>/dev/null || echo 2)

echo "== include layers =="
./scripts/check-layers.sh

echo "== documentation links =="
./scripts/check-links.sh

build_and_test() {
    local dir=$1; shift
    cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
    cmake --build "$dir" -j "$JOBS"
    (cd "$dir" && ctest --output-on-failure -j "$JOBS" --timeout 600)
}

echo "== normal build =="
build_and_test build -DCMAKE_BUILD_TYPE=RelWithDebInfo

echo "== API reference (a warning fails it) =="
cmake --build build --target docs

echo "== installed headers, each alone =="
./scripts/check-public-headers.sh build

echo "== Debian packages =="
./scripts/check-deb.sh build

echo "== sanitizer build (address, undefined, leaks) =="
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:halt_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0
build_and_test build-asan -DCMAKE_BUILD_TYPE=Debug -DVEXMO_SANITIZE=ON

echo "== thread sanitizer build (threading tests) =="
# The executables whose tests exercise threads; each is built and run under TSan.
THREAD_TESTS=(main_thread_test option_threads_test loader_test)
for t in log_pipeline_test thread_queue_test thread_layer_test demux_thread_test muxer_test engine_run_test \
         engine_progress_test joiner_component_test engine_transcode_threads_test \
         encoder_component_test encoder_controls_test encoder_handlers_test circular_buffer_test audio_preview_test \
         decoder_navigation_test decoder_test join_copy_test examples_test; do
    [ -f "tests/$t.cpp" ] && THREAD_TESTS+=("$t")
done
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVEXMO_TSAN=ON >/dev/null
# The preview window's hand-over between a conversion thread and the main thread; built
# where the window is (Qt present), run on a virtual display.
grep -q "build preview_window_test:" build-tsan/build.ninja 2>/dev/null && THREAD_TESTS+=(preview_window_test)
# vexmo_cli: the loader test runs the program itself.
cmake --build build-tsan -j "$JOBS" --target "${THREAD_TESTS[@]}" vexmo_cli
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp
for t in "${THREAD_TESTS[@]}"; do
    if [ "$t" = preview_window_test ]; then
        # The previewer's cases (the hand-over between conversion and main thread) on Qt's
        # offscreen platform: the X platform's own reader thread races inside the
        # uninstrumented toolkit.  The joiner window cases run in the other two builds.
        QT_QPA_PLATFORM=offscreen "build-tsan/bin/$t" --gtest_filter='PreviewWindow.*:PreviewCaption.*'
    else
        "build-tsan/bin/$t"
    fi
done

if [ -x scripts/run-fuzzers.sh ]; then
    echo "== fuzzing =="
    ./scripts/run-fuzzers.sh
fi

echo "All test runs passed."
