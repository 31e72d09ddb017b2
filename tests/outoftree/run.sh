#!/usr/bin/env bash
# The SDK as a user gets it: installs it from a zv~ build into a fresh prefix, builds the
# engine project beside this script against it three ways (find_package, add_subdirectory
# of the SDK's sources, a plain compiler call with pkg-config) and runs the first two
# engine directories through zvhost.
#   run.sh ZV_BUILD_DIR ENGINE_SOURCE_DIR WORK_DIR [SANITIZERS]
set -euo pipefail
build=$1 engine_src=$2 work=$3 sanitize=${4:-}
here=$(cd "$(dirname "$0")" && pwd)
zvhost=$build/dist/bin/zvhost
rm -rf "$work"
mkdir -p "$work"

# a sanitized zv~ build has a sanitized library: the engine links the same runtime
flags=()
if [ -n "$sanitize" ]; then
    flags=(-DCMAKE_CXX_FLAGS="-fsanitize=$sanitize" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=$sanitize"
           -DCMAKE_MODULE_LINKER_FLAGS="-fsanitize=$sanitize")
fi

fail() { echo "outoftree: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$work/prefix" --component zvengine >/dev/null
for f in include/zvengine.h include/zvwire.h lib/libzvengine.a lib/cmake/zvengine/zvengineConfig.cmake \
         lib/cmake/zvengine/zvengineConfigVersion.cmake lib/pkgconfig/zvengine.pc; do
    [ -f "$work/prefix/$f" ] || fail "the install has no $f"
done

# the release the zv~ build was made from, which the installed SDK must satisfy
release=$(sed -n 's/^#define ZV_VERSION "\(.*\)"$/\1/p' "$build/generated/zv_version.h")
[ -n "$release" ] || fail "no release in $build/generated/zv_version.h"
cmake -S "$here" -B "$work/found" -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$work/prefix" \
    -DZVENGINE_WANTED="$release" "${flags[@]}" >/dev/null
cmake --build "$work/found" -j4 >/dev/null
cmake -S "$here" -B "$work/embedded" -DCMAKE_BUILD_TYPE=Release -DZVENGINE_SOURCE="$engine_src" \
    "${flags[@]}" >/dev/null
cmake --build "$work/embedded" -j4 >/dev/null

# pkg-config gives what a compiler call needs, from wherever the prefix was put
mv "$work/prefix" "$work/moved"
pc="$(PKG_CONFIG_PATH="$work/moved/lib/pkgconfig" pkg-config --cflags --libs zvengine)"
# shellcheck disable=SC2086
c++ -std=c++17 ${sanitize:+-fsanitize=$sanitize} "$here/twice.cpp" $pc -o "$work/twice-pc" ||
    fail "no program from pkg-config's flags: $pc"

want="out: anything zv~ latency 0
out: anything twice 2
out: anything count 0
out: anything count 3"
for zvdir in "$work/found/twice" "$work/embedded/twice/bin"; do
    for enc in "" "-ascii"; do
        for f in bin/zv.exe extra/zv~/zvsched.m_amd64; do
            [ -f "${zvdir%/bin}/$f" ] || fail "${zvdir%/bin} has no $f"
        done
        got=$(printf '%s\n' "new -zvdir $zvdir -fifo 0 $enc" "send zv~ start a b" "send count" \
                  "run 3" "send count" "run 1" "send zv~ stop" "free" |
              timeout 60 "$zvhost" - | grep '^out:' || true)
        [ "$got" = "$want" ] || fail "-zvdir $zvdir $enc gave
$got
instead of
$want"
    done
done
echo "outoftree: installed, found, embedded and pkg-config builds all run"
