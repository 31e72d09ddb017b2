#!/usr/bin/env bash
# What the scripts would install on a fresh machine, asked of apt without installing
# anything: every package list of scripts/deps.sh, installed as zv_need installs them, is
# simulated against an empty package database (a machine with nothing on it), and no list
# may pull a desktop package (a GTK or Qt toolkit, qjackctl, an icon theme, a display
# server's or a GPU's libraries). Prints how many packages each list would install, and
# SKIPPED where apt knows no packages (no lists yet).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
empty=$(mktemp)
trap 'rm -f "$empty"' EXIT
desktop='^(lib)?(gtk|qt[0-9]|qjackctl|adwaita|gnome|wayland|kde)|mesa|^libgl(1|x|vnd|apu)|^libegl|^x11-common|^xserver'

simulate() { # the packages "apt-get install" would unpack for the arguments, one a line
    "${ZV_APT_INSTALL[@]}" -s -o Dir::State::status="$empty" "$@" 2>&1 | awk '/^Inst /{print $2}'
}
if [ -z "$(simulate cmake)" ]; then
    echo "SKIPPED: the install check (apt knows no packages here: apt-get update first)"
    exit 0
fi

status=0
check() { # NAME PACKAGE...
    local name=$1 pulled bad
    shift
    pulled=$(simulate "$@")
    bad=$(grep -E -i "$desktop" <<<"$pulled" || true)
    if [ -n "$bad" ]; then
        echo "FAIL $name would install desktop packages: $(tr '\n' ' ' <<<"$bad")" >&2
        status=1
    else
        echo "  $name: $(wc -l <<<"$pulled") packages on a bare machine, none of a desktop"
    fi
}
check demo "${ZV_DEMO_PACKAGES[@]}"
check build "${ZV_BUILD_PACKAGES[@]}"
check lv2 "${ZV_LV2_PACKAGES[@]}"
check bench-jack "${ZV_BENCH_JACK_PACKAGES[@]}"
check remote "${ZV_REMOTE_PACKAGES[@]}"
check bench-remote "${ZV_REMOTE_PACKAGES[@]}" "${ZV_REMOTE_BENCH_PACKAGES[@]}"
exit $status
