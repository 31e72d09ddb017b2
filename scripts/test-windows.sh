#!/usr/bin/env bash
# The Windows build, tested under Wine: cross-builds everything with mingw-w64 into
# BUILD-WIN (libsndfile from Debian's source package included), checks that the module is
# a 64-bit DLL exporting ext_main, runs every suite under Wine, and runs the demo script
# under Wine, checking that it writes the same output samples as the native build's demo
# (BUILD, which scripts/test.sh builds first; built here too when missing).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
ZV_WINDOWS_PACKAGES=(cmake make pkg-config g++ gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix
                     binutils-mingw-w64-x86-64 wine wine64 googletest dpkg-dev python3)
zv_need "${ZV_BUILD_PACKAGES[@]}" "${ZV_WINDOWS_PACKAGES[@]}"
jobs=$(nproc 2>/dev/null || echo 2)
objdump=x86_64-w64-mingw32-objdump

echo "== Windows build (BUILD-WIN)"
cmake -S . -B BUILD-WIN --toolchain cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build BUILD-WIN -j"$jobs"

module="BUILD-WIN/dist/externals/zv~.mxe64"
headers=$("$objdump" -p "$module")
grep -q 'Magic[[:space:]]*020b[[:space:]]*(PE32+)' <<<"$headers" || { echo "$module: not PE32+" >&2; exit 1; }
exports=$(awk '/^\[Ordinal\/Name Pointer\] Table/ { on = 1; next } on && /^\t\[/ { print $NF } on && /^$/ { on = 0 }' <<<"$headers")
[ "$exports" = "ext_main" ] || { echo "$module: exports [$exports], not ext_main alone" >&2; exit 1; }
echo "$module: PE32+ DLL exporting ext_main"

echo "== Windows suites under Wine"
ctest --test-dir BUILD-WIN --output-on-failure -j"$jobs"

echo "== the demo under Wine against the native build"
if [ ! -f BUILD/CMakeCache.txt ]; then
    cmake -S . -B BUILD -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build BUILD -j"$jobs" --target demo >/dev/null
cmake --build BUILD-WIN -j"$jobs" --target demo >/dev/null
python3 cmake/wav-compare.py BUILD/demo/chord.wav BUILD-WIN/demo/chord.wav 0
python3 cmake/wav-compare.py BUILD/demo/chord-out.wav BUILD-WIN/demo/chord-out.wav 0
