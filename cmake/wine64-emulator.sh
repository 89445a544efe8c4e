#!/bin/sh
# Runs one Windows program under wine64 for CTest. Wine's own children
# (wineserver, services, explorer) must never inherit CTest's pipe on fd 2,
# or CTest waits for them: stderr goes through a file instead.
case "$1" in --prefix=*) : "${WINEPREFIX:=${1#--prefix=}}"; shift ;; esac
export WINEPREFIX
. "$(dirname "$0")/wine-env.sh"
err=$(mktemp)
trap 'cat "$err" >&2; rm -f "$err"' EXIT
trap 'exit 143' TERM INT
"$QV_WINE64" "$@" 2>"$err"
