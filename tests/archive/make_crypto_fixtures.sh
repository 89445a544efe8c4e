#!/bin/sh
# Makes the encrypted archives of the decryption tests with the ZIP tools of
# the build machine, all with the password "s3cret pass":
#   src/                 the files every archive holds
#   7z-aes128.zip ...    7-Zip, AES-128/192/256 (AE-2) and ZipCrypto
#   bs-aes128.zip ...    bsdtar, AES-128/256 (AE-1 for larger entries, AE-2
#                        for small ones) and ZipCrypto, flag bit 3 set
#   izip.zip             Info-ZIP zip -P, flag bit 3 set
#   mixed.zip            a plain entry beside a PKWARE-encrypted one
#   utf8-*.zip           the password "p\u00e4ssw\u00f6rd" stored as UTF-8 bytes:
#                        bsdtar AES-256 and ZipCrypto, Info-ZIP zip -P
#   ahead-aes256.zip     many small entries for the work ahead, 7-Zip
#   ahead-zipcrypto.zip  AES-256 and ZipCrypto: a*.txt and c*.txt (stored)
#                        with the password, b*.txt with "other pass", p*.txt
#                        plain
#   stub.exe             bytes of a program with the 7-Zip AES-256 archive
#                        appended, offsets counted from the file start
# Usage: make_crypto_fixtures.sh OUTDIR
set -eu
out=$1
here=$(cd "$(dirname "$0")" && pwd)
pw='s3cret pass'

# made ARCHIVE COMMAND...: runs COMMAND, which makes ARCHIVE, again until
# none of the tests' wrong passwords passes the password check of one of its
# entries (the tools pick the encryption headers at random).
made() {
  archive=$1
  shift
  tries=0
  while :; do
    rm -f "$archive"
    "$@"
    python3 "$here/wrong_passwords_fail.py" "$archive" 2>/dev/null && return 0
    tries=$((tries + 1))
    if [ "$tries" -ge 50 ]; then
      python3 "$here/wrong_passwords_fail.py" "$archive"
      exit 1
    fi
  done
}
rm -rf "$out"
mkdir -p "$out/src/sub"
cd "$out/src"
printf 'hello world\n' > small.txt
: > empty.txt
seq 1 60000 > sub/text.txt
# Noise that deflate cannot shrink, and more than one input block of it.
head -c 1500000 /dev/urandom > sub/noise.bin
touch -d '2024-03-05 14:46:52' small.txt empty.txt sub/text.txt sub/noise.bin

for m in AES128 AES192 AES256 ZipCrypto; do
  lower=$(echo "$m" | tr 'A-Z' 'a-z')
  made "../7z-$lower.zip" \
    7z a -tzip -bd -mem="$m" -p"$pw" "../7z-$lower.zip" small.txt empty.txt sub >/dev/null
done
for m in aes128 aes256 zipcrypt; do
  made "../bs-$m.zip" bsdtar --format zip --options "zip:encryption=$m" --passphrase "$pw" \
    -cf "../bs-$m.zip" small.txt empty.txt sub
done
made ../izip.zip zip -q -r -P "$pw" ../izip.zip small.txt empty.txt sub
mixed() {
  zip -q ../mixed.zip small.txt
  zip -q -P "$pw" ../mixed.zip sub/text.txt
}
made ../mixed.zip mixed
upw=$(printf 'p\303\244ssw\303\266rd')
for m in aes256 zipcrypt; do
  made "../utf8-bs-$m.zip" bsdtar --format zip --options "zip:encryption=$m" \
    --passphrase "$upw" -cf "../utf8-bs-$m.zip" small.txt
done
made ../utf8-izip.zip zip -q -P "$upw" ../utf8-izip.zip small.txt

# Many small entries: passwords change twice and a few are plain.
mkdir -p ../ahead
cd ../ahead
for g in a b c p; do
  for k in 1 2 3 4 5 6 7 8 9; do
    seq "$k" 3 $((k * 1700 + 400)) > "$g$k.txt"
  done
done
touch -d '2024-03-05 14:46:52' ./*.txt
for m in AES256 ZipCrypto; do
  z=../ahead-$(echo "$m" | tr 'A-Z' 'a-z').zip
  7z a -tzip -bd -mem="$m" -p"$pw" "$z" a?.txt >/dev/null
  7z a -tzip -bd -mem="$m" -p'other pass' "$z" b?.txt >/dev/null
  7z a -tzip -bd -mx0 -mem="$m" -p"$pw" "$z" c?.txt >/dev/null
  7z a -tzip -bd "$z" p?.txt >/dev/null
done
cd ..
rm -rf ahead
head -c 70000 /dev/zero | tr '\0' 'S' > stub.exe
cat 7z-aes256.zip >> stub.exe
zip -q -A stub.exe
