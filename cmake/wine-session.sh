#!/bin/sh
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
launcher=${3:-}
export WINEPREFIX="$P"
. "$(dirname "$0")/wine-env.sh"
WS() { if [ -n "$launcher" ]; then "$launcher" --server "$@"; else "$QV_WINESERVER" "$@"; fi; }
W64() { if [ -n "$launcher" ]; then "$launcher" "$@"; else "$QV_WINE64" "$@"; fi; }

case "$cmd" in
start)
  mkdir -p "$P"
  WS -p </dev/null >/dev/null 2>&1
  want=${WINE_GRAPHICS:-}
  if [ -z "$want" ]; then
    if [ -n "${DISPLAY:-}" ]; then want=x11; else want=null; fi
  fi
  have=$(W64 reg query 'HKCU\Software\Wine\Drivers' /v Graphics </dev/null 2>/dev/null | tr -d '\r' | awk '/Graphics/ {print $3}')
  if [ "$have" != "$want" ]; then
    W64 reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d "$want" /f </dev/null >/dev/null 2>&1
    W64 reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f </dev/null >/dev/null 2>&1
    W64 reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f </dev/null >/dev/null 2>&1
    WS -k </dev/null >/dev/null 2>&1
    WS -w </dev/null >/dev/null 2>&1
    WS -p </dev/null >/dev/null 2>&1
  fi
  W64 wineboot </dev/null >/dev/null 2>&1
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
  WS -k </dev/null >/dev/null 2>&1
  WS -w </dev/null >/dev/null 2>&1
  exit 0
  ;;
*)
  echo "usage: $0 start|stop PREFIX [LAUNCHER]" >&2
  exit 2
  ;;
esac
