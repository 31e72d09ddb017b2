#!/usr/bin/env bash
# Builds the whole project with AddressSanitizer + UndefinedBehaviorSanitizer
# (BUILD-ASAN) and with ThreadSanitizer (BUILD-TSAN), stand-in engines and the
# reference engine included, and runs every test suite in each. No report is
# allowed: the first one ends its process, and since a report from a process that
# a test started (an engine, zvhost) need not fail that test, every report goes to
# a file under <build>/sanitizer-logs/, which must stay empty.
#   ZV_SANITIZE_ONLY  "asan" or "tsan" to run one of the two (default: both)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
zv_need "${ZV_BUILD_PACKAGES[@]}"
jobs=$(nproc 2>/dev/null || echo 2)

# build_and_test PRESET BUILD-DIR: configure and build everything with the preset (asan
# or tsan of CMakePresets.json: -O1 -g without NDEBUG, so that reports are readable and the
# module's assertions stay in), run ctest with the options in the environment, then fail on
# any report file.
build_and_test() {
    local preset=$1 dir=$2 logs
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j"$jobs"
    logs=$(pwd)/$dir/sanitizer-logs
    rm -rf "$logs"
    mkdir -p "$logs"
    local status=0
    ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1:log_path=$logs/asan" \
    UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$logs/ubsan" \
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 log_path=$logs/tsan" \
        ctest --preset "$preset" -j"$jobs" || status=1
    if [ -n "$(ls -A "$logs")" ]; then
        for f in "$logs"/*; do
            echo "---- $f" >&2
            cat "$f" >&2
        done
        echo "sanitize: $dir: sanitizer reports above" >&2
        status=1
    fi
    return $status
}

only=${ZV_SANITIZE_ONLY:-}
failed=0
if [ -z "$only" ] || [ "$only" = asan ]; then
    build_and_test asan BUILD-ASAN || failed=1
fi
if [ -z "$only" ] || [ "$only" = tsan ]; then
    build_and_test tsan BUILD-TSAN || failed=1
fi
[ "$failed" -eq 0 ] || exit 1
echo "sanitize: no sanitizer report"
