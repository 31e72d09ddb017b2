#!/usr/bin/env bash
# Builds everything and runs every test suite, natively and then (scripts/test-windows.sh)
# for Windows under Wine; ZV_SKIP_WINDOWS=1 leaves the Windows half out. Then static
# analysis, the sanitizer builds and short fuzzing; ZV_SKIP_CHECKS=1 leaves those out.
# Every build tree is a preset of CMakePresets.json, and in each a compiler warning fails
# the build.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
zv_need "${ZV_BUILD_PACKAGES[@]}"
zv_need "${ZV_LV2_PACKAGES[@]}" || echo "SKIPPED: the LV2 example engine and its comparison (packages above not installable)"
zv_need_bare "${ZV_REMOTE_PACKAGES[@]}" || echo "SKIPPED: the remote-engine suite's ssh link (packages above not installable)"
jobs=$(nproc 2>/dev/null || echo 2)
. scripts/vst3sdk.sh
zv_find_vst3_sdk BUILD

# the preset "native" of CMakePresets.json (BUILD, warnings as errors)
cmake --preset native -DZV_VST3_SDK="$zv_vst3_sdk" >/dev/null
cmake --build --preset native -j"$jobs"
ctest --preset native -j"$jobs"

if [ "${ZV_SKIP_WINDOWS:-0}" != 1 ]; then
    bash scripts/test-windows.sh
fi

# What a fresh machine would install (no desktop package), static analysis of every C++
# folder, every suite again under the sanitizers, and a short run of each fuzz target;
# ZV_SKIP_CHECKS=1 leaves them out.
if [ "${ZV_SKIP_CHECKS:-0}" != 1 ]; then
    bash scripts/check-deps.sh
    bash scripts/tidy.sh
    bash scripts/sanitize.sh
    bash scripts/fuzz.sh
fi
