#!/usr/bin/env bash
# The fifo a link to another machine needs: the reference engine through ssh over the rig of
# tests/remote/rig.sh with 0, 1, 5 and 10 ms added each way (vde_switch + wirefilter), played
# by zvhost --jack against a dummy-driver JACK server at 64 frames and 48 kHz. For each delay
# the fifo grows from what the link's round trip alone needs (by 1, 2, 4, 8, ... blocks) until
# a run of SECONDS (default 60) has no late period; each run's line gives the late periods,
# the round trip the object measured, and the CPU of the host process with its children
# (zvhost with its ssh client, or with the local engine) per period, against a local engine's
# run. The delays' series run side by side, each with a JACK server and a rig of its own.
# Needs root, jackd2, openssh-server, vde-switch, vde-wirefilter.
#   bash bench/remote.sh [SECONDS] [DELAYS...]     writes BUILD/bench/remote.csv
# Not part of scripts/test.sh.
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
blocks=$((seconds * 48000 / 64))
# the series, and their servers, which a killed series would leave running
trap 'kill $(jobs -p) $(cat "$work"/*/jackd.pid 2>/dev/null) 2>/dev/null || true; wait; rm -rf "$work"' EXIT

# one run on the server $1 in folder $2: prints "late rt-median rt-worst cpu-us-per-period"
play() { # SERVER DIR OBJECT-ARGS
    local w=$2
    printf 'new %s\nsend zv~ start\nrun %d\nsend zv~ status\nsend zv~ stop\n' "$3" "$blocks" > "$w/run.zvs"
    /usr/bin/time -f 'cpu %U %S' -o "$w/time.txt" \
        "$dist/bin/zvhost" --jack --jack-server "$1" "$w/run.zvs" >"$w/run.out" 2>"$w/run.err" || true
    local late periods median worst cpu
    late=$(sed -n 's/^jack: periods [0-9]* xruns [0-9]* late \([0-9]*\).*/\1/p' "$w/run.out")
    periods=$(sed -n 's/^jack: periods \([0-9]*\).*/\1/p' "$w/run.out")
    median=$(sed -n 's/.*round trip per block since the start: median \([0-9.]*\) ms, worst \([0-9.]*\) ms.*/\1/p' "$w/run.out")
    worst=$(sed -n 's/.*round trip per block since the start: median \([0-9.]*\) ms, worst \([0-9.]*\) ms.*/\2/p' "$w/run.out")
    cpu=$(awk -v p="${periods:-0}" '/^cpu/ { if (p > 0) printf "%.2f", ($2 + $3) * 1e6 / p; else print "?" }' "$w/time.txt")
    echo "${late:-?} ${median:--} ${worst:--} $cpu"
}

# a series of runs in folder $1 under a JACK server of its own; "local" or a delay in ms
series() { # DIR local|DELAY
    local w=$1 what=$2 name=zvbench$$-$2 rig="" fifo step late median worst cpu
    jackd -R -n "$name" -d dummy -r 48000 -p 64 >"$w/jackd.log" 2>&1 &
    local jack=$!
    echo "$jack" > "$w/jackd.pid"
    sleep 2
    if [ "$what" = local ]; then
        read -r late median worst cpu <<<"$(play "$name" "$w" "-zvdir $dist -fifo 5")"
        echo "local,-,5,$late,$median,$worst,$cpu" >> "$w/rows"
    else
        rig=$w/rig
        mkdir -p "$rig"
        bash tests/remote/rig.sh up "$rig" "$what"
        fifo=$(( (2 * what * 48000 / 1000) / 64 )) # what the link's round trip alone needs
        step=1
        fifo=$((fifo + 1))
        while :; do
            read -r late median worst cpu <<<"$(play "$name" "$w" "@host $(cat "$rig/server-addr") @remotedir $dist @ssh $rig/ssh -fifo $fifo")"
            echo "ssh,$what,$fifo,$late,$median,$worst,$cpu" >> "$w/rows"
            [ "$late" = 0 ] || [ "$late" = "?" ] || [ $fifo -gt 128 ] && break
            fifo=$((fifo + step))
            step=$((step * 2))
        done
        bash tests/remote/rig.sh down "$rig"
    fi
    kill "$jack" 2>/dev/null || true
    wait "$jack" 2>/dev/null || true
}

echo "machine load before: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores" | tee "$csv.txt"
for what in local "${delays[@]}"; do
    mkdir -p "$work/$what"
    series "$work/$what" "$what" > "$work/$what/log" 2>&1 &
done
wait
echo "where,delay_ms,fifo,late,rt_median_ms,rt_worst_ms,cpu_us_per_period" > "$csv"
for what in local "${delays[@]}"; do
    cat "$work/$what/rows" >> "$csv" 2>/dev/null || { echo "$what: no result"; cat "$work/$what/log"; }
done
cat "$csv"
echo "machine load after: $(cut -d' ' -f1-3 /proc/loadavg)" | tee -a "$csv.txt"
