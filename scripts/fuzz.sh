#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang (the preset "fuzz", BUILD-FUZZ) and
# runs each for a fixed time, starting from its committed seed corpus; a crash, a
# sanitizer report, a broken invariant or a hung input fails the step. New inputs go to
# BUILD-FUZZ/run/<target>/corpus, a failing one to BUILD-FUZZ/run/<target>/.
#   ZV_FUZZ_SECONDS   seconds per target (default 25)
#   ZV_FUZZ_FORK      fuzzing processes per target (default 1; more uses libFuzzer's -fork)
#   ZV_FUZZ_PARALLEL  targets run at once (default: the number of cores, at most all five)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
zv_need cmake make clang-14 libclang-rt-14-dev

targets=(tokenizer items sections frames numbers)
seconds=${ZV_FUZZ_SECONDS:-25}
fork=${ZV_FUZZ_FORK:-1}
jobs=$(nproc 2>/dev/null || echo 2)
parallel=${ZV_FUZZ_PARALLEL:-$((jobs < ${#targets[@]} ? jobs : ${#targets[@]}))}
build=BUILD-FUZZ
run=$build/run

# a tree configured from fuzz/ alone (the fuzz build was a project of its own) is made anew
if grep -q '^CMAKE_HOME_DIRECTORY:INTERNAL=.*/fuzz$' "$build/CMakeCache.txt" 2>/dev/null; then
    rm -rf "$build"
fi
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$jobs"

# libFuzzer's own per-input leak check rescans the heap whenever an input keeps
# memory (every new interned symbol does), which slows the targets a hundredfold;
# the targets check the host allocator's balance themselves, and LeakSanitizer
# still checks the whole process when it ends.
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:allocator_may_return_null=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

fuzz_one() {
    local t=$1 dir=$run/$1
    rm -rf "$dir"
    mkdir -p "$dir/corpus"
    local mode=()
    [ "$fork" -gt 1 ] && mode=(-fork="$fork")
    local status=0
    "$build/fuzz_$t" "${mode[@]}" -max_total_time="$seconds" -max_len=20000 -timeout=10 \
        -detect_leaks=0 -print_final_stats=1 -dict=fuzz/zv.dict \
        -artifact_prefix="$dir/" "$dir/corpus" "fuzz/corpus/$t" >"$dir/log" 2>&1 || status=$?
    if [ "$status" -eq 0 ] && [ "$fork" -gt 1 ]; then
        # fork mode counts hung and out-of-memory inputs without stopping: none may occur
        local counts
        counts=$({ grep -oE 'oom/timeout/crash: [0-9]+/[0-9]+/[0-9]+' "$dir/log" || true; } | tail -n 1)
        case "$counts" in
        *" 0/0/0" | "") ;;
        *) echo "fuzz.sh: $counts" >>"$dir/log"; status=1 ;;
        esac
    fi
    return "$status"
}

# One line per target: runs (executions) and seconds, from libFuzzer's final lines.
summary() {
    local t=$1 log=$run/$1/log runs
    runs=$({ grep -E '^stat::number_of_executed_units:' "$log" || true; } | awk '{s += $2} END {print s + 0}')
    if [ "$runs" = 0 ]; then # fork mode reports on its status lines instead
        runs=$({ grep -oE '^#[0-9]+' "$log" || true; } | tail -n 1 | tr -d '#')
    fi
    echo "fuzz_$t: ${runs:-0} runs in ${seconds}s, corpus $(ls "$run/$t/corpus" | wc -l) new + $(ls "fuzz/corpus/$t" | wc -l) seeds"
}

failed=0
pids=()
names=()
for t in "${targets[@]}"; do
    fuzz_one "$t" &
    pids+=($!)
    names+=("$t")
    if [ ${#pids[@]} -ge "$parallel" ]; then
        wait "${pids[0]}" || { echo "fuzz_${names[0]}: FAILED, see $run/${names[0]}/log" >&2; tail -n 40 "$run/${names[0]}/log" >&2; failed=1; }
        summary "${names[0]}"
        pids=("${pids[@]:1}")
        names=("${names[@]:1}")
    fi
done
for i in "${!pids[@]}"; do
    wait "${pids[$i]}" || { echo "fuzz_${names[$i]}: FAILED, see $run/${names[$i]}/log" >&2; tail -n 40 "$run/${names[$i]}/log" >&2; failed=1; }
    summary "${names[$i]}"
done
[ "$failed" -eq 0 ] || exit 1
echo "fuzz: every target ran clean"
