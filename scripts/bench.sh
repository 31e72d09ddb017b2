#!/usr/bin/env bash
# Builds the benchmark and runs it: prints the table of ratios and writes
# BUILD/bench/results.csv and BUILD/bench/scaling.svg.
#   scripts/bench.sh            a short run (about a minute)
#   scripts/bench.sh --long     more blocks and repetitions (several minutes)
#   scripts/bench.sh --jack     the real-time figures through JACK servers of the dummy
#                               driver: 114 cells of 60 s, about two hours; shorter with
#                               --jack-seconds S. Writes BUILD/bench/jack.csv and the plot
#                               BUILD/bench/jack-xruns.png (with gnuplot); with --update-docs
#                               the plot goes to docs/jack-xruns.png, which the docs show
#   scripts/bench.sh --jack-goal  only the cells of the xrun goal (real-time server,
#                               engines rt, fifo 5; 20 cells): BUILD/bench/jack-goal.csv
# Further arguments go to zvbench (see zvbench --help). The build tree is the preset
# "native" (BUILD); ZV_BUILD_DIR puts it elsewhere.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
zv_need "${ZV_BUILD_PACKAGES[@]}"
build=${ZV_BUILD_DIR:-BUILD}
jobs=$(nproc 2>/dev/null || echo 2)

cmake --preset native -B "$build" >/dev/null
cmake --build "$build" -j"$jobs" --target zvbench zv_module zv_exe zvsched
mkdir -p "$build/bench"
if [[ " $* " == *" --jack-goal "* ]]; then
    zv_need "${ZV_BENCH_JACK_PACKAGES[@]}"
    exec "$build/bench/zvbench" --dist "$build/dist" --jack-csv "$build/bench/jack-goal.csv" "$@"
fi
if [[ " $* " == *" --jack "* ]]; then
    zv_need "${ZV_BENCH_JACK_PACKAGES[@]}"
    exec "$build/bench/zvbench" --dist "$build/dist" --jack-csv "$build/bench/jack.csv" \
      --plot-dir "$build/bench" "$@"
fi
"$build/bench/zvbench" --dist "$build/dist" \
  --csv "$build/bench/results.csv" --svg "$build/bench/scaling.svg" "$@"
