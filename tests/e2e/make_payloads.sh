#!/bin/sh
# Makes the archives of the end-to-end runs with Info-ZIP zip:
#   run1z.zip the files of run1 in the Zip64 format (forced)
#   run1.zip  settings with "Program Files", both link flags on, the
#             application (a copy of close_helper.exe), texts, artwork, a
#             read-only file, nested folders, a settings copy in a sub-folder
#   run2.zip  the same names with new content and both link flags off
#   setup2.exe  the stub with run2.zip appended and its offsets rewritten to
#             count from the file start, as self-extractor makers do
#   run3.zip  settings with both link flags off, the application, and two
#             entries encrypted by 7-Zip with the password "e2e pass": one
#             with ZipCrypto, one with AES-256
# Usage: make_payloads.sh OUTDIR CLOSE_HELPER_EXE STUB_EXE
set -eu
out=$1
app=$2
stub=$3
rm -rf "$out/run1" "$out/run2" "$out/run3" "$out/run1.zip" "$out/run2.zip" "$out/run3.zip" \
  "$out/run1z.zip"

settings() { # $1 dir, $2 flag value
  printf '[DEFINE]\r\nMyAppName=E2E App\r\nMyAppVersion=2.5\r\nMyAppExeName=app.exe\r\nAppPath=Program Files\r\nappassocname=QvE2EApp\r\nDesktopShortcut=%s\r\nStartMenuShortcut=%s\r\n' "$2" "$2" > "$1/ustawienia9687.qvn"
}

for run in 1 2; do
  d="$out/run$run"
  mkdir -p "$d/lib/deep" "$d/art" "$d/extra"
  cp "$app" "$d/app.exe"
  cp "$app" "$d/unins000.exe"
  printf 'readme of run %s\r\n' "$run" > "$d/readme.txt"
  printf 'PNG-ish artwork %s' "$run" > "$d/art/logo.png"
  printf 'BMP-ish artwork %s' "$run" > "$d/splash.bmp"
  head -c 300000 /dev/zero | tr '\0' "$run" > "$d/lib/deep/data.bin"
  printf 'locked %s\r\n' "$run" > "$d/lib/readonly.txt"
  printf '[define]\r\nMyAppName=not the real settings\r\n' > "$d/extra/ustawienia9687.qvn"
  if [ "$run" = 1 ]; then settings "$d" 1; else settings "$d" 0; fi
  chmod 444 "$d/lib/readonly.txt"
  find "$d" -exec touch -h -d "2021-06-1$run 12:34:5$((2 * run))" {} +
  (cd "$d" && zip -q -r -X "../run$run.zip" .)
done

(cd "$out/run1" && zip -q -r -X -fz ../run1z.zip .)

cat "$stub" "$out/run2.zip" > "$out/setup2.exe"
zip -q -A "$out/setup2.exe"

d="$out/run3"
mkdir -p "$d/data"
cp "$app" "$d/app.exe"
cp "$app" "$d/unins000.exe"
settings "$d" 0
head -c 200000 /dev/urandom > "$d/data/secret-zc.dat"
seq 1 30000 > "$d/data/secret-aes.dat"
(cd "$d" && zip -q -X ../run3.zip app.exe unins000.exe ustawienia9687.qvn &&
  7z a -tzip -bd -mem=ZipCrypto -p'e2e pass' ../run3.zip data/secret-zc.dat >/dev/null &&
  7z a -tzip -bd -mem=AES256 -p'e2e pass' ../run3.zip data/secret-aes.dat >/dev/null)
