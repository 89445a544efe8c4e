# shellcheck shell=sh
# Sourced (". cmake/wine-env.sh") by every script that starts Wine: where
# Debian's Wine lives, the environment each of its processes gets, and how
# a process of a prefix is started.
# Quiet unless WINEDEBUG asks otherwise; no Mono or Gecko install prompt
# on a fresh prefix, and no menu entries or file associations written to
# the machine's desktop.
QV_WINE64=/usr/lib/wine/wine64
QV_WINESERVER=/usr/lib/wine/wineserver
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=;winemenubuilder.exe=d}"

# A prefix's Wine processes, its server included, all start the same way:
# through the launcher QV_WINE_LAUNCHER names (cmake/wine-i386.sh, the
# 32-bit runner), or with the host's wine64 when it names none.
qv_wine() {
  if [ -n "${QV_WINE_LAUNCHER:-}" ]; then "$QV_WINE_LAUNCHER" "$@"; else "$QV_WINE64" "$@"; fi
}
qv_wineserver() {
  if [ -n "${QV_WINE_LAUNCHER:-}" ]; then "$QV_WINE_LAUNCHER" --server "$@"; else "$QV_WINESERVER" "$@"; fi
}

# Whether FILE is a 32-bit (i386) Windows program: the machine field of the
# PE header the DOS header points to is 0x014c.
qv_is_pe32() {
  [ -f "$1" ] || return 1
  qv_pe=$(od -An -tu4 -j60 -N4 "$1" 2>/dev/null | tr -d ' ')
  [ -n "$qv_pe" ] && [ "$(od -An -tx2 -j$((qv_pe + 4)) -N2 "$1" 2>/dev/null | tr -d ' ')" = 014c ]
}

# What a launcher does before its runner: "--prefix=PREFIX" as the first
# argument names the prefix (WINEPREFIX, when set, wins), and stderr goes
# through a file. Wine's own children (wineserver, services, explorer) must
# never inherit CTest's pipe on fd 2, or CTest waits for them.
#   qv_launch RUNNER [--prefix=PREFIX] ARGS...   runs RUNNER ARGS...
qv_launch() {
  qv_runner=$1
  shift
  case "${1:-}" in --prefix=*) : "${WINEPREFIX:=${1#--prefix=}}"; shift ;; esac
  export WINEPREFIX
  qv_err=$(mktemp)
  trap 'cat "$qv_err" >&2; rm -f "$qv_err"' EXIT
  trap 'exit 143' TERM INT
  "$qv_runner" "$@" 2>"$qv_err"
}
