#!/bin/sh
# shellcheck source-path=SCRIPTDIR
# Runs one Windows program under wine64 for CTest:
#   wine64-emulator.sh [--prefix=PREFIX] PROGRAM [ARGS...]
. "$(dirname "$0")/wine-env.sh"
qv_launch "$QV_WINE64" "$@"
