#!/usr/bin/env bash
# Runs a Windows test program under Wine on a virtual X screen (Xvfb), in a prefix of its
# own that keeps Wine's X11 graphics driver, and returns the program's exit code.
set -u
prog=$1; shift
bindir=$(cd "$(dirname "$prog")" && pwd)
export WINEPREFIX=$(dirname "$bindir")/wineprefix-x11
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win32
screen="-screen 0 1600x900x24"

run_on_x() { xvfb-run -a -s "$screen" "$@"; }

if [ ! -f "$WINEPREFIX/.kestrix-ready" ]; then
  mkdir -p "$WINEPREFIX"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/.kestrix-ready" ]; then
      run_on_x sh -c 'wineboot --init >/dev/null 2>&1; wineserver -w'
      touch "$WINEPREFIX/.kestrix-ready"
    fi
  ) 9>"$WINEPREFIX.lock"
fi

run_on_x sh -c 'wine "$0" "$@"; status=$?; wineserver -k 2>/dev/null; exit $status' "$prog" "$@"
