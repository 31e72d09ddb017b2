#!/usr/bin/env bash
# Static analysis of the module: clang-tidy with the checks of .clang-tidy on every
# source of src/ (and, through them, the headers of include/ and src/), with the
# compile commands of a configured build (BUILD-TIDY; nothing is compiled). Any
# finding fails.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
zv_need "${ZV_BUILD_PACKAGES[@]}" clang-tidy-14
jobs=$(nproc 2>/dev/null || echo 2)

# Debug keeps the assertions, whose conditions the analyzer then relies on.
cmake -S . -B BUILD-TIDY -DCMAKE_BUILD_TYPE=Debug -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
    -DZV_TESTS=OFF -DZV_BENCH=OFF >/dev/null

status=0
printf '%s\n' src/*.cpp wire/*.cpp |
    xargs -P "$jobs" -I{} clang-tidy-14 -p BUILD-TIDY --quiet {} >BUILD-TIDY/tidy.log 2>&1 || status=1
grep -v -E '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$|^Suppressed [0-9]+ warnings|^Use -header-filter|^Error while processing' \
    BUILD-TIDY/tidy.log || true
if [ "$status" -ne 0 ]; then
    echo "tidy: findings above" >&2
    exit 1
fi
echo "tidy: src/ and include/ clean"
