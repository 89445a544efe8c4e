#!/bin/sh
# Runs one Windows program under wine64 for CTest. Wine's own children
# (wineserver, services, explorer) must never inherit CTest's pipe on fd 2,
# or CTest waits for them: stderr goes through a file instead.
case "$1" in --prefix=*) : "${WINEPREFIX:=${1#--prefix=}}"; shift ;; esac
export WINEPREFIX
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=;winemenubuilder.exe=d}"
err=$(mktemp)
trap 'cat "$err" >&2; rm -f "$err"' EXIT
trap 'exit 143' TERM INT
/usr/lib/wine/wine64 "$@" 2>"$err"
