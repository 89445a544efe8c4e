#!/bin/sh
# Programs signed by self-made publishers, for the tests of the Updater's
# signature rule: make_signed.sh PROGRAM OUTDIR
#   a.exe, a2.exe  PROGRAM signed by publisher A (twice: the Updater and its
#                  download); a-tampered.exe: a.exe with one byte of code
#                  changed after signing
#   b.exe          PROGRAM signed by publisher B
#   unsigned.exe   PROGRAM as it is
#   a.cer          publisher A's certificate (DER), for a store that trusts it
set -eu
in=$1
out=$2
mkdir -p "$out"
# osslsigncode refuses to overwrite: a rebuild makes every file anew.
rm -f "$out/a.exe" "$out/a2.exe" "$out/a-tampered.exe" "$out/b.exe" "$out/unsigned.exe" \
  "$out/a.cer"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for p in a b; do
  openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -sha256 \
    -subj "/CN=Test Publisher $p/O=Test Publisher $p" \
    -addext "extendedKeyUsage=codeSigning" -addext "keyUsage=digitalSignature" \
    -keyout "$tmp/$p.key" -out "$tmp/$p.crt" 2>/dev/null
  osslsigncode sign -certs "$tmp/$p.crt" -key "$tmp/$p.key" -h sha256 -n "Test" \
    -in "$in" -out "$out/$p.exe" >/dev/null
done
osslsigncode sign -certs "$tmp/a.crt" -key "$tmp/a.key" -h sha256 -n "Test" \
  -in "$in" -out "$out/a2.exe" >/dev/null
openssl x509 -in "$tmp/a.crt" -outform DER -out "$out/a.cer"
cp "$in" "$out/unsigned.exe"
cp "$out/a.exe" "$out/a-tampered.exe"
# One byte of the first section's code (the headers take the first 1 KiB).
printf '\001' | dd of="$out/a-tampered.exe" bs=1 seek=2000 conv=notrunc 2>/dev/null
