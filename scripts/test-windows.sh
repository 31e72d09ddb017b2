#!/usr/bin/env bash
# The Windows build, tested under Wine: cross-builds everything with mingw-w64 into
# BUILD-WIN (libsndfile from Debian's source package included), against the host's SDK
# when one is found (ZV_MAX_SDK, else ../shared/max-sdk-base beside this repository or
# beside the one it was cloned from: the preset "windows-sdk", else "windows"); checks the
# module binaries as the host will load them; makes the Wine prefix ready
# (cmake/wine-run.sh: $ZV_WINEPREFIX, by default ~/.wine-zv) before the first suite; runs
# every suite under Wine; runs the demo script under Wine, checking that it writes the
# same output samples as the native build's demo (BUILD, which scripts/test.sh builds
# first; built here too when missing); and checks the package.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
ZV_WINDOWS_PACKAGES=(cmake make pkg-config g++ gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix
                     binutils-mingw-w64-x86-64 wine wine64 googletest dpkg-dev python3)
zv_need "${ZV_BUILD_PACKAGES[@]}" "${ZV_WINDOWS_PACKAGES[@]}"
jobs=$(nproc 2>/dev/null || echo 2)

# The host's SDK: the one named, or the one beside this repository or its origin.
sdk=""
if [ -n "${ZV_MAX_SDK:-}" ]; then
    [ -f "$ZV_MAX_SDK/c74support/max-includes/ext.h" ] || { echo "ZV_MAX_SDK=$ZV_MAX_SDK is not the host's SDK" >&2; exit 1; }
    sdk=$(cd "$ZV_MAX_SDK" && pwd)
else
    origin=$(git config --get remote.origin.url 2>/dev/null || true)
    for d in ../shared/max-sdk-base ${origin:+"$origin/../shared/max-sdk-base"}; do
        if [ -f "$d/c74support/max-includes/ext.h" ]; then
            sdk=$(cd "$d" && pwd)
            break
        fi
    done
fi

echo "== Windows build (BUILD-WIN)"
. scripts/vst3sdk.sh
zv_find_vst3_sdk BUILD-WIN
if [ -n "$sdk" ]; then
    echo "building the module against the host's SDK in $sdk"
else
    echo "SKIPPED: the module build against the host's SDK (no SDK at ../shared/max-sdk-base; set ZV_MAX_SDK=DIR)"
fi
if [ -n "$sdk" ]; then
    preset=windows-sdk
    cmake --preset "$preset" -DZV_MAX_SDK="$sdk" -DZV_VST3_SDK="$zv_vst3_sdk" >/dev/null
else
    preset=windows
    cmake --preset "$preset" -DZV_VST3_SDK="$zv_vst3_sdk" >/dev/null
fi
cmake --build --preset "$preset" -j"$jobs"

echo "== the module as the host loads it"
if [ -n "$sdk" ]; then
    python3 scripts/check-module.py --sdk "$sdk" BUILD-WIN/standin/externals/zv~.mxe64 BUILD-WIN/dist/externals/zv~.mxe64
else
    python3 scripts/check-module.py BUILD-WIN/dist/externals/zv~.mxe64
fi

echo "== the Wine prefix"
# made and started once here, so that no suite starts while it is still being created
cmake/wine-run.sh cmd /c exit 0

echo "== Windows suites under Wine"
ctest --preset "$preset" -j"$jobs" -E '^console_test$'

echo "== console windows of engine starts, under Xvfb"
# Wine opens a console window only on a display, and only in a session whose desktop
# began with one: console_test runs in a prefix of its own, its session begun on Xvfb's
# display, while the suites above keep theirs without.
zv_need_bare "${ZV_XVFB_PACKAGES[@]}" || true
xvfb_display=""
if command -v Xvfb >/dev/null; then
    displayfd=$(mktemp)
    Xvfb -displayfd 3 -nolisten tcp -screen 0 800x600x24 3>"$displayfd" >/dev/null 2>&1 &
    xvfb_pid=$!
    trap 'kill "$xvfb_pid" 2>/dev/null || true' EXIT
    for _ in $(seq 100); do
        [ -s "$displayfd" ] || ! kill -0 "$xvfb_pid" 2>/dev/null && break
        sleep 0.1
    done
    [ -s "$displayfd" ] && xvfb_display=":$(head -n1 "$displayfd")"
    rm -f "$displayfd"
fi
# console_test's own lines (its SKIPPED or OK), or all of its output when it fails
run_console_test() {
    local log=BUILD-WIN/console_test.log
    if ! ctest --preset "$preset" -V -R '^console_test$' >"$log" 2>&1; then
        cat "$log"
        return 1
    fi
    sed -n -E 's/^[0-9]+: (SKIPPED: .*|\[ +(OK|SKIPPED) \] [^ ]+ \([0-9]+ ms\))$/\1/p' "$log"
}
if [ -n "$xvfb_display" ]; then
    display_prefix="${ZV_WINEPREFIX:-${HOME:-/tmp}/.wine-zv}-display"
    WINEPREFIX="$display_prefix" "${WINESERVER:-wineserver}" -w # an earlier session ends first
    DISPLAY=$xvfb_display ZV_WINEPREFIX="$display_prefix" cmake/wine-run.sh cmd /c exit 0
    DISPLAY=$xvfb_display ZV_WINEPREFIX="$display_prefix" run_console_test
    kill "$xvfb_pid"
else
    echo "SKIPPED: the console-window check under Xvfb (Xvfb cannot run here)"
    run_console_test
fi

echo "== the demo under Wine against the native build"
if [ ! -f BUILD/CMakeCache.txt ]; then
    cmake --preset native -DZV_VST3_SDK="$zv_vst3_sdk" >/dev/null
fi
cmake --build --preset native -j"$jobs" --target demo >/dev/null
cmake --build --preset "$preset" -j"$jobs" --target demo >/dev/null
python3 cmake/wav-compare.py BUILD/demo/chord.wav BUILD-WIN/demo/chord.wav 0
python3 cmake/wav-compare.py BUILD/demo/chord-out.wav BUILD-WIN/demo/chord-out.wav 0

echo "== the package"
python3 scripts/check-package.py BUILD-WIN/package/zv~ --zvhost "cmake/wine-run.sh BUILD-WIN/dist/bin/zvhost.exe"
zip="BUILD-WIN/zv~-$(head -n 1 engine/VERSION)-win64.zip" # the release, as the build names it
python3 - "$zip" BUILD-WIN/package <<'PY'
import os, sys, zipfile
zip_path, root = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(zip_path) as z:
    bad = z.testzip()
    if bad:
        sys.exit(f"FAIL: {zip_path}: {bad} is damaged")
    zipped = {n for n in z.namelist() if not n.endswith("/")}
laid_out = {os.path.relpath(os.path.join(d, f), root).replace(os.sep, "/")
            for d, _, files in os.walk(os.path.join(root, "zv~")) for f in files}
if zipped != laid_out:
    sys.exit(f"FAIL: {zip_path} differs from {root}/zv~: {sorted(zipped ^ laid_out)}")
print(f"ok   {zip_path}: a sound zip of the {len(zipped)} files of {root}/zv~")
PY
if [ -n "$zv_vst3_sdk" ]; then
    echo "== the package's VST3 engine under Wine"
    vst3pkg=BUILD-WIN/package/zv~/engines/vst3
    for f in bin/zv.exe extra/zv~/zvsched.m_amd64 COPYING; do
        [ -f "$vst3pkg/$f" ] || { echo "FAIL: the package lacks engines/vst3/$f" >&2; exit 1; }
    done
    printf 'new -zvdir "%s" -fifo 0\nsend zv~ start "%s"\nrun 4\n' "$vst3pkg" \
        "$PWD/BUILD-WIN/vst3plugins/again-sample-accurate.vst3" >BUILD-WIN/vst3-package.zvh
    out=$(cmake/wine-run.sh BUILD-WIN/dist/bin/zvhost.exe BUILD-WIN/vst3-package.zvh)
    grep -q "^out: anything plugin AGain Sample Accurate " <<<"$out" ||
        { echo "FAIL: the package's VST3 engine did not run AGain:" >&2; echo "$out" >&2; exit 1; }
    echo "ok   $vst3pkg runs a VST3 plug-in"
fi
