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

# -O1 -g without NDEBUG: readable reports, and the module's assertions stay in.
common=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g"
        -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" -DZV_BENCH=OFF)

# build_and_test BUILD-DIR SANITIZERS: configure, build everything, run ctest with
# the options in the environment, then fail on any report file.
build_and_test() {
    local dir=$1 sanitize=$2 logs
    cmake -S . -B "$dir" "${common[@]}" -DZV_SANITIZE="$sanitize" >/dev/null
    cmake --build "$dir" -j"$jobs"
    logs=$(pwd)/$dir/sanitizer-logs
    rm -rf "$logs"
    mkdir -p "$logs"
    local status=0
    ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1:log_path=$logs/asan" \
    UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$logs/ubsan" \
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 log_path=$logs/tsan" \
        ctest --test-dir "$dir" --output-on-failure -j"$jobs" || status=1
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
    build_and_test BUILD-ASAN address,undefined || failed=1
fi
if [ -z "$only" ] || [ "$only" = tsan ]; then
    build_and_test BUILD-TSAN thread || failed=1
fi
[ "$failed" -eq 0 ] || exit 1
echo "sanitize: no sanitizer report"
