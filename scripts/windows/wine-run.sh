#!/usr/bin/env bash
# Runs a Windows program under Wine, for CTest (the toolchain's emulator) and
# for checking the deps by hand:
#   wine-run.sh [--deps PREFIX] program.exe [args...]
# With --deps, PREFIX/bin is on the DLL search path, so programs built against
# the deps find tcl86.dll and tk86.dll, and Tcl finds its scripts in PREFIX/lib.
# Windows that Tk opens need an X display: run under `xvfb-run -a`.
set -euo pipefail

if [ "${1:-}" = --deps ]; then
  deps_bin="$2/bin"
  shift 2
  export WINEPATH="Z:${deps_bin//\//\\}${WINEPATH:+;$WINEPATH}"
fi

export WINEDEBUG="${WINEDEBUG:--all}"
export WINEPREFIX="${WINEPREFIX:-${ZANDOLO_CACHE:-/var/cache/zandolo}/wine}"
# No Mono or Gecko: nothing here needs them, and their installers would ask
# to download.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"

wine=wine
command -v wine >/dev/null 2>&1 || wine=/usr/lib/wine/wine64
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)

# A program that crashes ends at once, its status the exception's code (5 for an
# access violation), after Wine's one line on stderr naming the fault and its
# address ("..., starting debugger...", though none starts). Wine's debugger
# would otherwise start: under X its crash window holds the program until
# CTest's time-out, and without one (or without that window) it ends the
# program with status 0, so that a crashed test passes. With the debugger's
# command empty, Wine cannot start it and ends the program itself. For a
# backtrace, run the program by hand under `winedbg`.
AEDEBUG='HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug'
no_crash_debugger() { grep -qxF '"Debugger"=""' "$WINEPREFIX/system.reg" 2>/dev/null; }

# The first start creates the prefix, which takes a while, and turns the
# debugger off; tests started in parallel must not each try to do that. (The
# server writes a change to system.reg within half a minute, so until then the
# next starts set the same values again.)
if ! no_crash_debugger; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    created=""
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      "$wine" wineboot --init >/dev/null 2>&1 || true
      created=1
    fi
    if ! no_crash_debugger; then
      { "$wine" reg add "$AEDEBUG" /v Debugger /t REG_SZ /d '' /f &&
        "$wine" reg add "$AEDEBUG" /v Auto /t REG_SZ /d 1 /f; } </dev/null >/dev/null 2>&1 || {
        echo "wine-run.sh: can't turn off Wine's crash debugger in $WINEPREFIX" >&2
        exit 1
      }
    fi
    [ -z "$created" ] || "$wineserver" -w 2>/dev/null || true
  ) 9>"$WINEPREFIX.lock"
fi

# The Wine server and the helper processes that the first program of a
# session starts inherit that program's output and hold it open for seconds
# after it ends, so whoever reads the output (CTest's test discovery) waits.
# When no server runs yet, one is started here with nothing to hold, and a
# trivial first program starts the helpers the same way.
if "$wineserver" </dev/null >/dev/null 2>&1; then
  "$wine" cmd.exe /c exit </dev/null >/dev/null 2>&1 || true
fi

exec "$wine" "$@"
