#!/bin/sh
# shellcheck source-path=SCRIPTDIR
# start|stop a persistent wineserver for one private prefix (CTest fixtures).
# LAUNCHER, when given, starts every Wine process of the prefix
# (cmake/wine-i386.sh for the 32-bit runner).
set -u
if [ $# -lt 2 ]; then
  echo "usage: $0 start|stop PREFIX [LAUNCHER]" >&2
  exit 2
fi
cmd=$1
P=$(realpath -m "$2")
QV_WINE_LAUNCHER=${3:-}
export WINEPREFIX="$P"
. "$(dirname "$0")/wine-env.sh"

case "$cmd" in
start)
  mkdir -p "$P"
  qv_wineserver -p </dev/null >/dev/null 2>&1
  want=${WINE_GRAPHICS:-}
  if [ -z "$want" ]; then
    if [ -n "${DISPLAY:-}" ]; then want=x11; else want=null; fi
  fi
  have=$(qv_wine reg query 'HKCU\Software\Wine\Drivers' /v Graphics </dev/null 2>/dev/null | tr -d '\r' | awk '/Graphics/ {print $3}')
  if [ "$have" != "$want" ]; then
    qv_wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d "$want" /f </dev/null >/dev/null 2>&1
    qv_wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f </dev/null >/dev/null 2>&1
    qv_wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f </dev/null >/dev/null 2>&1
    qv_wineserver -k </dev/null >/dev/null 2>&1
    qv_wineserver -w </dev/null >/dev/null 2>&1
    qv_wineserver -p </dev/null >/dev/null 2>&1
  fi
  qv_wine wineboot </dev/null >/dev/null 2>&1
  # A fresh prefix links Desktop, Documents, Downloads... to $HOME: tests write
  # there, so they must be real folders inside the prefix.
  for u in "$P"/drive_c/users/*; do
    for d in Desktop Documents Downloads Music Pictures Videos; do
      if [ -L "$u/$d" ]; then rm -f "$u/$d"; mkdir -p "$u/$d"; fi
    done
  done
  exit 0
  ;;
stop)
  qv_wineserver -k </dev/null >/dev/null 2>&1
  qv_wineserver -w </dev/null >/dev/null 2>&1
  exit 0
  ;;
*)
  echo "usage: $0 start|stop PREFIX [LAUNCHER]" >&2
  exit 2
  ;;
esac
