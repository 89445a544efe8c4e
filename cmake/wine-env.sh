# shellcheck shell=sh
# Sourced (". cmake/wine-env.sh") by every script that starts Wine: where
# Debian's Wine lives and the environment each of its processes gets.
# Quiet unless WINEDEBUG asks otherwise; no Mono or Gecko install prompt
# on a fresh prefix, and no menu entries or file associations written to
# the machine's desktop.
QV_WINE64=/usr/lib/wine/wine64
QV_WINESERVER=/usr/lib/wine/wineserver
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=;winemenubuilder.exe=d}"
