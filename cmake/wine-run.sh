#!/usr/bin/env bash
# Runs a Windows program under Wine with a prefix kept inside the build tree,
# set up once, quiet, and returns the program's own exit code.
set -u
prog=$1; shift
bindir=$(cd "$(dirname "$prog")" && pwd)
export WINEPREFIX=${KESTRIX_WINEPREFIX:-$(dirname "$bindir")/wineprefix}
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win32

if [ ! -f "$WINEPREFIX/.kestrix-ready" ]; then
  mkdir -p "$WINEPREFIX"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/.kestrix-ready" ]; then
      wineboot --init >/dev/null 2>&1
      # The null graphics driver lets tests create windows without an X server.
      wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
      wineserver -w
      touch "$WINEPREFIX/.kestrix-ready"
    fi
  ) 9>"$WINEPREFIX.lock"
fi

# Wine's own process can die of a signal while it tears down after the program has
# finished (seen once in hundreds of runs, on a loaded machine). A program that faults is
# reported by Wine as an exception status, never as a signal of its own, so only a signal
# earns the one rerun.
wine "$prog" "$@"
status=$?
if [ "$status" -gt 128 ]; then
  echo "wine-run.sh: wine died of signal $((status - 128)); running $(basename "$prog") once more" >&2
  wine "$prog" "$@"
  status=$?
fi
exit "$status"
