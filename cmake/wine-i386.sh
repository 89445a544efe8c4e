#!/bin/sh
# shellcheck source-path=SCRIPTDIR
# Runs one Windows program under the i386 Wine of build/i386-wine
# (scripts/setup-i386-wine), emulated by qemu-i386-static, in a 64-bit
# prefix: 32-bit programs see WoW64 as on 64-bit Windows.
#
#   wine-i386.sh [--prefix=PREFIX] PROGRAM [ARGS...]   a .exe or a Wine command
#   wine-i386.sh [--prefix=PREFIX] --server [ARGS...]  wineserver, e.g. -p or -k
#
# Every Wine process of such a prefix must start through here: the kernel
# runs i386 programs under qemu only inside the user namespace made below,
# whose private binfmt_misc registers qemu; the machine's own binfmt
# settings are untouched. Children inherit the namespace.
runner=${QV_I386_WINE:-$(cd "$(dirname "$0")/.." && pwd)/build/i386-wine}
root=$runner/root
. "$(dirname "$0")/wine-env.sh"

if [ "${1:-}" != --in-namespace ]; then
  if [ ! -f "$runner/ready" ]; then
    echo "wine-i386.sh: no 32-bit runner in $runner (run scripts/setup-i386-wine)" >&2
    exit 127
  fi
  # shellcheck disable=SC2317 # called through qv_launch
  in_namespace() { unshare --user --map-root-user --mount --propagation private "$0" --in-namespace "$@"; }
  qv_launch in_namespace "$@"
  exit $?
fi
shift

mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc || exit 126
# i386 ELF executables and shared objects; F opens qemu now, so it is found
# from any mount namespace and root the program later runs in.
printf '%s' ":qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:$runner/qemu-i386-static:F" \
  > /proc/sys/fs/binfmt_misc/register || exit 126
export QEMU_LD_PREFIX="$root" WINELOADER="$root/usr/lib/wine/wine64"

if [ "${1:-}" = --server ]; then
  shift
  exec "$QV_WINESERVER" "$@"
fi

# A PE32 program goes to the i386 loader directly: started through wine64
# (start.exe /exec) it would report exit code 0 even when it crashed.
if qv_is_pe32 "${1:-}"; then
  exec "$root/usr/lib/wine/wine" "$@"
fi
exec "$WINELOADER" "$@"
