#!/usr/bin/env bash
# Builds everything and runs every test suite, natively and then (scripts/test-windows.sh)
# for Windows under Wine; ZV_SKIP_WINDOWS=1 leaves the Windows half out. Then static
# analysis, the sanitizer builds and short fuzzing; ZV_SKIP_CHECKS=1 leaves those out.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
zv_need "${ZV_BUILD_PACKAGES[@]}"
zv_need "${ZV_LV2_PACKAGES[@]}" || echo "SKIPPED: the LV2 example engine and its comparison (packages above not installable)"
jobs=$(nproc 2>/dev/null || echo 2)
. scripts/vst3sdk.sh
zv_find_vst3_sdk BUILD

cmake -S . -B BUILD -DCMAKE_BUILD_TYPE=Release -DZV_VST3_SDK="$zv_vst3_sdk" >/dev/null
cmake --build BUILD -j"$jobs"
ctest --test-dir BUILD --output-on-failure -j"$jobs"

if [ "${ZV_SKIP_WINDOWS:-0}" != 1 ]; then
    bash scripts/test-windows.sh
fi

# Static analysis of the module, every suite again under the sanitizers, and a short
# run of each fuzz target; ZV_SKIP_CHECKS=1 leaves them out.
if [ "${ZV_SKIP_CHECKS:-0}" != 1 ]; then
    bash scripts/tidy.sh
    bash scripts/sanitize.sh
    bash scripts/fuzz.sh
fi
