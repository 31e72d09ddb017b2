#!/usr/bin/env bash
# The main job: builds, then sends a short chord through a zv~ object and the
# reference engine with a gain and a meter, writes the result and prints the
# engine's messages.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
zv_need "${ZV_BUILD_PACKAGES[@]}"
cmake -S . -B BUILD -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build BUILD -j"$(nproc 2>/dev/null || echo 2)" >/dev/null
cmake --build BUILD --target demo
