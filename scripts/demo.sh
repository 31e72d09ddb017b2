#!/usr/bin/env bash
# The main job: builds, then sends a short chord through a zv~ object and the
# reference engine with a gain, a sine and a meter, writes the result and
# prints the engine's messages.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
zv_need "${ZV_DEMO_PACKAGES[@]}"
# The demo needs none of the suites: a tree is configured with them where their packages are
# there (a developer's), and without them on a fresh machine rather than install them for it
# (scripts/test.sh configures them back: the preset asks for them).
tests=OFF
zv_have libgtest-dev libgmock-dev && tests=ON
echo "building..." >&2
cmake --preset native -DZV_TESTS=$tests >/dev/null
cmake --build --preset native -j"$(nproc 2>/dev/null || echo 2)" --target make_chord zvhost zv_module zv_exe zvsched >/dev/null
cd BUILD/demo
./make_chord chord.wav
../dist/bin/zvhost --in chord.wav --out chord-out.wav ../../demo/demo.zvh
echo "in:  $PWD/chord.wav"
echo "out: $PWD/chord-out.wav"
