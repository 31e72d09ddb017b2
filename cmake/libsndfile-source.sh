#!/usr/bin/env bash
# Unpacks Debian's source package of libsndfile (with Debian's patches) into DIR, for the
# Windows build of zvhost. The sources come through apt from Debian's own mirror; when no
# deb-src entry is configured, root gets one made from the Debian deb entries already there.
# Usage: libsndfile-source.sh DIR
set -euo pipefail
dir=$1
work=$(dirname "$dir")/libsndfile-apt
srcfile=/etc/apt/sources.list.d/zv-deb-src.sources

have_sources() { apt-get source --print-uris libsndfile 2>/dev/null | grep -q "\.dsc'"; }

# The deb stanzas of Debian's own mirror, as deb-src stanzas.
deb_src_stanzas() {
    local f
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] && [ "$f" != "$srcfile" ] || continue
        awk 'BEGIN { RS = ""; ORS = "\n\n" }
             /(^|\n)Types:[^\n]*deb/ && /(^|\n)URIs:[^\n]*debian/ {
                 sub(/(^|\n)Types:[^\n]*/, "Types: deb-src"); print }' "$f"
    done
    if [ -f /etc/apt/sources.list ]; then
        awk '$1 == "deb" && $0 ~ /debian/ {
                 $1 = ""; printf "Types: deb-src\nURIs: %s\nSuites: %s\nComponents:", $2, $3
                 for (i = 4; i <= NF; i++) printf " %s", $i; printf "\n\n" }' /etc/apt/sources.list
    fi
}

if ! have_sources; then
    if [ "$(id -u)" -ne 0 ]; then
        echo "libsndfile: no deb-src entry for Debian's mirror; as root, add one to $srcfile" >&2
        echo "  (the deb entries of /etc/apt/sources.list.d/*.sources with Types: deb-src), then apt-get update" >&2
        exit 1
    fi
    echo "libsndfile: adding Debian source entries ($srcfile)" >&2
    stanzas=$(deb_src_stanzas)
    [ -n "$stanzas" ] || { echo "libsndfile: no Debian deb entry to derive a deb-src entry from" >&2; exit 1; }
    printf '%s\n' "$stanzas" >"$srcfile"
    apt-get update -qq >&2
    have_sources || { echo "libsndfile: apt still finds no source package" >&2; exit 1; }
fi

rm -rf "$work" "$dir"
mkdir -p "$work"
(cd "$work" && apt-get source -qq libsndfile >&2)
src=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'libsndfile-*' | head -n 1)
[ -n "$src" ] || { echo "libsndfile: apt-get source unpacked nothing" >&2; exit 1; }
mv "$src" "$dir"
rm -rf "$work"
