# Sourced by test.sh and test-windows.sh: finds Steinberg's VST3 SDK for the VST3 engine
# (engines/vst3) and sets zv_vst3_sdk to its absolute path, or to "" with one SKIPPED
# line when there is none. The SDK named by ZV_VST3_SDK, else ../shared/vst3sdk beside
# this repository or beside the one it was cloned from.
zv_find_vst3_sdk() {
    zv_vst3_sdk=""
    local d origin
    if [ -n "${ZV_VST3_SDK:-}" ]; then
        [ -f "$ZV_VST3_SDK/pluginterfaces/vst/ivstcomponent.h" ] || { echo "ZV_VST3_SDK=$ZV_VST3_SDK is not the VST3 SDK" >&2; return 1; }
        zv_vst3_sdk=$(cd "$ZV_VST3_SDK" && pwd)
        return 0
    fi
    origin=$(git config --get remote.origin.url 2>/dev/null || true)
    for d in ../shared/vst3sdk ${origin:+"$origin/../shared/vst3sdk"}; do
        if [ -f "$d/pluginterfaces/vst/ivstcomponent.h" ]; then
            zv_vst3_sdk=$(cd "$d" && pwd)
            return 0
        fi
    done
    echo "SKIPPED: the VST3 engine and its tests in $1 (no VST3 SDK at ../shared/vst3sdk; set ZV_VST3_SDK=DIR)"
}
