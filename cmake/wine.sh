#!/usr/bin/env bash
# wine.sh PREFIX start | stop | PROGRAM [ARGUMENT...]
# Runs Windows programs in a Wine prefix of their own, without touching the user's.
set -euo pipefail
export WINEPREFIX=$1 WINEDEBUG=-all WINEDLLOVERRIDES='mscoree=;mshtml='
# Where the programs find their DLLs: the build directory, unless the caller says otherwise.
export WINEPATH=${WINEPATH:-${WINEPREFIX%/*}}
shift

case $1 in
  start)
    # Wine's services inherit our output, and whoever reads it would wait for them to end.
    mkdir -p "$WINEPREFIX"
    exec >"$WINEPREFIX.log" 2>&1 </dev/null
    wineserver --kill || true
    wineserver --wait
    wineserver --persistent=600
    wine wineboot
    ;;
  stop) wineserver --kill || true ;;
  *) exec wine "$@" ;;
esac
