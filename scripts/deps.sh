# Sourced by the other scripts: makes sure the Debian packages a step needs are there.
# As root it installs what is missing; otherwise it prints the exact install line and fails.
zv_need() {
    local missing=()
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -eq 0 ]; then
        echo "installing: ${missing[*]}" >&2
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -qq >&2 && apt-get install -y -qq ${ZV_APT_NO_RECOMMENDS:+--no-install-recommends} "${missing[@]}" >&2 && return 0
        echo "could not install: ${missing[*]}" >&2
        return 1
    fi
    echo "missing packages; install them with:" >&2
    echo "  sudo apt-get install -y ${missing[*]}" >&2
    return 1
}

# zv_need without the packages' recommendations, for a tool one check runs.
zv_need_bare() {
    ZV_APT_NO_RECOMMENDS=1 zv_need "$@"
}

ZV_BUILD_PACKAGES=(cmake g++ make pkg-config libgtest-dev libgmock-dev googletest libbenchmark-dev libsndfile1-dev
                   libjack-jackd2-dev jackd2
                   python3 python3-pip python3-setuptools python3-wheel python3-numpy)
# The LV2 example engine (engines/lv2) and its comparison with lv2apply on Debian's swh-lv2
# plug-ins; without them the build skips the example and says so.
ZV_LV2_PACKAGES=(liblilv-dev lv2-dev lilv-utils swh-lv2 fomp python3)
# the remote-engine suite's private ssh link (tests/remote/rig.sh): namespaces, a server
ZV_REMOTE_PACKAGES=(iproute2 openssh-client openssh-server)
# its delayed link, for bench/remote.sh
ZV_REMOTE_BENCH_PACKAGES=(vde-switch vde-wirefilter)
# the real-time benchmark's plot (scripts/bench.sh --jack)
ZV_BENCH_JACK_PACKAGES=(gnuplot-nox)
# the Windows suite's console-window check: a virtual display for Wine's console windows
ZV_XVFB_PACKAGES=(xvfb)
