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

wine "$prog" "$@"
