#!/bin/sh
# Programs signed by self-made publishers, for the tests of the Updater's
# signature rule: make_signed.sh PROGRAM OUTDIR
#   a.exe, a2.exe  PROGRAM signed by publisher A (twice: the Updater and its
#                  download); a-tampered.exe: a.exe with one byte of code
#                  changed after signing
#   b.exe          PROGRAM signed by publisher B
#   a-subject.exe  PROGRAM signed by another key with publisher A's very subject
#   a-tls.exe      PROGRAM signed with publisher A's key under a certificate for
#                  server authentication, not code signing
#   unsigned.exe   PROGRAM as it is
#   a.cer, a-subject.cer  the certificates (DER), for a store that trusts them
#   a.key.sha256, b.key.sha256  SHA-256 of each publisher's public key
#                  (DER SubjectPublicKeyInfo), in hex
set -eu
in=$1
out=$2
mkdir -p "$out"
# osslsigncode refuses to overwrite: a rebuild makes every file anew.
rm -f "$out/a.exe" "$out/a2.exe" "$out/a-tampered.exe" "$out/b.exe" "$out/unsigned.exe" \
  "$out/a.cer" "$out/a-subject.exe" "$out/a-tls.exe" "$out/a-subject.cer"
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
# Another key, the same subject.
openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -sha256 \
  -subj "/CN=Test Publisher a/O=Test Publisher a" \
  -addext "extendedKeyUsage=codeSigning" -addext "keyUsage=digitalSignature" \
  -keyout "$tmp/s.key" -out "$tmp/s.crt" 2>/dev/null
osslsigncode sign -certs "$tmp/s.crt" -key "$tmp/s.key" -h sha256 -n "Test" \
  -in "$in" -out "$out/a-subject.exe" >/dev/null
# A's key, certified for server authentication.
openssl req -x509 -new -key "$tmp/a.key" -days 3650 -sha256 \
  -subj "/CN=Test Publisher a/O=Test Publisher a" \
  -addext "extendedKeyUsage=serverAuth" -addext "keyUsage=digitalSignature" \
  -out "$tmp/t.crt" 2>/dev/null
osslsigncode sign -certs "$tmp/t.crt" -key "$tmp/a.key" -h sha256 -n "Test" \
  -in "$in" -out "$out/a-tls.exe" >/dev/null
openssl x509 -in "$tmp/a.crt" -outform DER -out "$out/a.cer"
openssl x509 -in "$tmp/s.crt" -outform DER -out "$out/a-subject.cer"
for p in a b; do
  openssl x509 -in "$tmp/$p.crt" -pubkey -noout | openssl pkey -pubin -outform DER |
    sha256sum | cut -c1-64 >"$out/$p.key.sha256"
done
cp "$in" "$out/unsigned.exe"
cp "$out/a.exe" "$out/a-tampered.exe"
# One byte of the first section's code (the headers take the first 1 KiB).
printf '\001' | dd of="$out/a-tampered.exe" bs=1 seek=2000 conv=notrunc 2>/dev/null
