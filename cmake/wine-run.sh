#!/usr/bin/env bash
# Runs a Windows program under Wine: quiet, 64-bit, in the prefix $ZV_WINEPREFIX (by
# default ~/.wine-zv), which it creates once, under a lock, when it is not there yet.
# The Wine server and the prefix's background programs are started first, with no
# standard streams of the caller's: started by the program, they would inherit its output
# pipe and keep a caller such as ctest waiting until they exit.
set -euo pipefail
export WINEPREFIX="${ZV_WINEPREFIX:-${HOME:-/tmp}/.wine-zv}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
if [ -x /usr/lib/wine/wine64 ]; then wine=/usr/lib/wine/wine64; export WINELOADER=$wine; else wine=wine; fi
mkdir -p "$(dirname "$WINEPREFIX")"
(
    flock 9
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        "$wine" wineboot --init </dev/null >/dev/null 2>&1 9>&-
        "${WINESERVER:-wineserver}" -w
    fi
    # the server (kept 30 s after its last program) and the prefix's own background
    # programs, started here with no streams of ours (nor the lock: they outlive us); a
    # second server refuses to start
    setsid "${WINESERVER:-wineserver}" -p30 </dev/null >/dev/null 2>&1 9>&- || true
    "$wine" cmd /c exit 0 </dev/null >/dev/null 2>&1 9>&- || true
) 9>"$WINEPREFIX.lock"
exec "$wine" "$@"
