# Sourced by the other scripts: makes sure the Debian packages a step needs are there.
# As root it installs what is missing; otherwise it prints the exact install line and fails.
# Packages come without their recommendations: those are what a desktop wants (jackd2
# recommends qjackctl, and with it Qt and GTK), never what a build or a test here uses.
ZV_APT_INSTALL=(apt-get install -y -qq --no-install-recommends)

# Whether every package named is installed.
zv_have() {
    local pkg
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || return 1
    done
}

zv_need() {
    local missing=()
    for pkg in "$@"; do
        zv_have "$pkg" || missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -eq 0 ]; then
        echo "installing: ${missing[*]}" >&2
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -qq >&2 && "${ZV_APT_INSTALL[@]}" "${missing[@]}" >&2 && return 0
        echo "could not install: ${missing[*]}" >&2
        return 1
    fi
    echo "missing packages; install them with:" >&2
    echo "  sudo apt-get install -y --no-install-recommends ${missing[*]}" >&2
    return 1
}

# The same; kept for the callers that name a tool one check runs.
zv_need_bare() {
    zv_need "$@"
}

# What scripts/demo.sh builds and runs: the module, zvhost, the reference engine and the
# chord maker, nothing else (the suites are built only where their packages are there).
ZV_DEMO_PACKAGES=(cmake g++ make pkg-config libsndfile1-dev)
ZV_BUILD_PACKAGES=(cmake g++ make pkg-config libgtest-dev libgmock-dev googletest libbenchmark-dev libsndfile1-dev
                   libjack-jackd2-dev jackd2
                   python3 python3-pip python3-setuptools python3-wheel python3-numpy)
# The LV2 example engine (engines/lv2) and its comparison with lv2apply on Debian's swh-lv2
# plug-ins; without them the build skips the example and says so.
ZV_LV2_PACKAGES=(liblilv-dev lv2-dev lilv-utils swh-lv2 fomp mda-lv2 python3)
# the remote-engine suite's private ssh link (tests/remote/rig.sh): namespaces, a server
ZV_REMOTE_PACKAGES=(iproute2 openssh-client openssh-server)
# its delayed link, for bench/remote.sh
ZV_REMOTE_BENCH_PACKAGES=(vde-switch vde-wirefilter)
# the real-time benchmark's plot (scripts/bench.sh --jack)
ZV_BENCH_JACK_PACKAGES=(gnuplot-nox)
# the Windows suite's console-window check: a virtual display for Wine's console windows
ZV_XVFB_PACKAGES=(xvfb)
