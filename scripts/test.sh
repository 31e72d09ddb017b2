#!/usr/bin/env bash
# Builds everything and runs every test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
zv_need "${ZV_BUILD_PACKAGES[@]}"
jobs=$(nproc 2>/dev/null || echo 2)

cmake -S . -B BUILD -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build BUILD -j"$jobs"
ctest --test-dir BUILD --output-on-failure -j"$jobs"
