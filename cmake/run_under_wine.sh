#!/bin/sh
# Runs a Windows program under Wine, in a Wine prefix of the build tree's own (the first
# argument), made on first use: tests never touch the user's ~/.wine, and tests started side
# by side wait for the one that makes the prefix.
# Usage: run_under_wine.sh PREFIX WINE PROGRAM.exe [ARGUMENT...]
set -e
prefix=$1
wine=$2
shift 2
WINEPREFIX=$prefix
WINEDEBUG=${WINEDEBUG:--all}
export WINEPREFIX WINEDEBUG
if [ ! -f "$prefix/system.reg" ]; then
  mkdir -p "$(dirname "$prefix")"
  flock "$prefix.lock" sh -c '[ -f "$WINEPREFIX/system.reg" ] || "$1" wineboot --init' sh "$wine" \
    >/dev/null 2>&1
fi
exec "$wine" "$@"
