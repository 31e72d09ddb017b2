#!/usr/bin/env bash
# The fifo a link to another machine needs: the reference engine through ssh over the rig of
# tests/remote/rig.sh with 0, 1, 5 and 10 ms added each way (vde_switch + wirefilter), played
# by zvhost --jack against a dummy-driver JACK server at 64 frames and 48 kHz. For each delay
# the fifo grows until a run of SECONDS (default 60) has no late period; each run's line
# gives the late periods, the round trip the object measured, and the CPU of the host
# process with its children (zvhost with ssh, or with the local engine) per period, against
# a local engine's run. Needs root, jackd2, openssh-server, vde-switch, vde-wirefilter.
#   bash bench/remote.sh [SECONDS] [DELAYS...]     writes BUILD/bench/remote.csv
# Not part of scripts/test.sh: it takes about 20 minutes at 60 s a run.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
zv_need_bare "${ZV_REMOTE_PACKAGES[@]}" "${ZV_REMOTE_BENCH_PACKAGES[@]}" jackd2 time
seconds=${1:-60}
shift || true
delays=("$@")
[ ${#delays[@]} -gt 0 ] || delays=(0 1 5 10)
build=${ZV_BUILD_DIR:-BUILD}
dist=$(cd "$build/dist" && pwd)
out=$build/bench
mkdir -p "$out"
csv=$out/remote.csv
work=$(mktemp -d)
server=zvbench$$
blocks=$((seconds * 48000 / 64))
jackd -R -n "$server" -d dummy -r 48000 -p 64 >"$work/jackd.log" 2>&1 &
jack_pid=$!
rig=""
cleanup() {
    [ -n "$rig" ] && bash tests/remote/rig.sh down "$rig" || true
    kill "$jack_pid" 2>/dev/null || true
    wait "$jack_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
sleep 2

# one run: prints "late round-trip-median round-trip-worst cpu-us-per-period"
play() { # OBJECT-ARGS
    printf 'new %s\nsend zv~ start\nrun %d\nsend zv~ status\nsend zv~ stop\n' "$1" "$blocks" > "$work/run.zvs"
    /usr/bin/time -f 'cpu %U %S' -o "$work/time.txt" \
        "$dist/bin/zvhost" --jack --jack-server "$server" "$work/run.zvs" >"$work/run.out" 2>"$work/run.err" || true
    local late periods median worst cpu
    late=$(sed -n 's/^jack: periods [0-9]* xruns [0-9]* late \([0-9]*\).*/\1/p' "$work/run.out")
    periods=$(sed -n 's/^jack: periods \([0-9]*\).*/\1/p' "$work/run.out")
    median=$(sed -n 's/.*round trip per block since the start: median \([0-9.]*\) ms, worst \([0-9.]*\) ms.*/\1/p' "$work/run.out")
    worst=$(sed -n 's/.*round trip per block since the start: median \([0-9.]*\) ms, worst \([0-9.]*\) ms.*/\2/p' "$work/run.out")
    cpu=$(awk -v p="${periods:-0}" '/^cpu/ { if (p > 0) printf "%.2f", ($2 + $3) * 1e6 / p; else print "?" }' "$work/time.txt")
    echo "${late:-?} ${median:--} ${worst:--} $cpu"
    grep -q '^jack: periods' "$work/run.out" || { cat "$work/run.out" "$work/run.err" >&2; }
}

echo "machine load: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores" | tee "$csv.txt"
echo "where,delay_ms,fifo,late,rt_median_ms,rt_worst_ms,cpu_us_per_period" > "$csv"
read -r late median worst cpu <<<"$(play "-zvdir $dist -fifo 5")"
echo "local,-,5,$late,$median,$worst,$cpu" | tee -a "$csv"
for delay in "${delays[@]}"; do
    rig=$(mktemp -d)
    bash tests/remote/rig.sh up "$rig" "$delay"
    host=$(cat "$rig/server-addr")
    # the smallest fifo that covers the round trip of the link alone, less one, to start from
    fifo=$(( (2 * delay * 48000 / 1000) / 64 ))
    [ $fifo -gt 0 ] && fifo=$((fifo - 1))
    while :; do
        read -r late median worst cpu <<<"$(play "@host $host @remotedir $dist @ssh $rig/ssh -fifo $fifo")"
        echo "ssh,$delay,$fifo,$late,$median,$worst,$cpu" | tee -a "$csv"
        [ "$late" = 0 ] && break
        [ "$late" = "?" ] && break
        fifo=$((fifo + 1))
        [ $fifo -gt 64 ] && break
    done
    bash tests/remote/rig.sh down "$rig"
    rm -rf "$rig"
    rig=""
done
echo "machine load after: $(cut -d' ' -f1-3 /proc/loadavg)" | tee -a "$csv.txt"
