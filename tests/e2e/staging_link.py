#!/usr/bin/env python3
"""The installer under Wine with its staging path turned into a link.

Wine cannot make junctions, but it shows a Unix symbolic link to Windows
programs as a folder link (a reparse point). Before each run one folder of
the staging path, "%APPDATA%\\Quorvane" or "%APPDATA%\\Quorvane\\Setup3 zip",
is replaced by such a link to a folder of other files; the installer must
neither clear nor write into that folder. It either removes the link and
stages into a real folder made in its place (Windows), or, where the link
cannot be removed (Wine cannot remove a Unix link to a folder that holds
files), says so in a box and then stops for want of settings.
"""
import argparse
import getpass
import os
import shutil
import signal
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from wine import Wine  # noqa: E402

VICTIM_FILES = ("keep.txt", "ustawienia9687.qvn", os.path.join("sub", "keep.bin"))


def run_installer(wine, exe, answer):
    """Runs the installer to its end, answering its boxes with OK; the exit
    code (None when it did not end) and the texts of the boxes."""
    p = wine.start(exe, log=os.path.join(wine.workdir, "wine.log"), append=True)
    texts = []
    deadline = time.monotonic() + 120
    while p.poll() is None and time.monotonic() < deadline:
        rc, out = wine.run(answer, "setup.exe", "OK", "2000")
        if rc == 0:
            lines = out.splitlines()
            texts.append([l[5:].rstrip("\r") for l in lines if l.startswith("text=")][-1])
    if p.poll() is None:
        os.killpg(p.pid, signal.SIGKILL)
        return None, texts
    return p.returncode, texts


def parse_args():
    ap = argparse.ArgumentParser()
    ap.add_argument("--emulator", required=True)
    ap.add_argument("--prefix", required=True)
    ap.add_argument("--stub", required=True)
    ap.add_argument("--payload", required=True)
    ap.add_argument("--answer", required=True)
    return ap.parse_args()


def make_installer(a, work):
    exe = os.path.join(work, "setup.exe")
    with open(exe, "wb") as out:
        for part in (a.stub, a.payload):
            with open(part, "rb") as f:
                shutil.copyfileobj(f, out)
    return exe


def plant_link(linked, victim, staging, product):
    """A folder of other files, and linked (the staging folder or the
    product's folder above it) made a link to it."""
    shutil.rmtree(victim, ignore_errors=True)
    os.makedirs(os.path.join(victim, "sub"))
    for rel in VICTIM_FILES:
        with open(os.path.join(victim, rel), "wb") as f:
            f.write(b"not the installer's")
    for path in (staging, product):
        if os.path.islink(path):
            os.remove(path)
    shutil.rmtree(linked, ignore_errors=True)
    if linked == staging:
        os.makedirs(product, exist_ok=True)
    os.symlink(victim, linked)


def judge(name, rc, texts, victim_files, win_name, staging, product):
    """What went wrong in one run: a list of failures."""
    failures = []
    if rc != 0:
        failures.append("%s: the installer did not end normally (%r)" % (name, rc))
    if victim_files != sorted(VICTIM_FILES):
        failures.append("%s: the folder behind the link was changed" % name)
    refused = ['Katalog "%s" jest dowiązaniem, którego nie można usunąć.' % win_name,
               "Brak ustawień instalacji."]
    if not texts:
        for path in (product, staging):
            if os.path.islink(path) or not os.path.isdir(path):
                failures.append("%s: %s is no real folder afterwards" % (name, path))
        if not os.path.isfile(os.path.join(staging, "ustawienia9687.qvn")):
            failures.append("%s: the settings were not staged" % name)
    elif len(texts) != 2 or not texts[0].startswith(refused[0]) or texts[1] != refused[1]:
        failures.append("%s: boxes %r, expected the link refused: %r" % (name, texts, refused))
    return failures


def main():
    a = parse_args()
    user = os.environ.get("USER") or getpass.getuser()
    roaming = os.path.join(a.prefix, "drive_c", "users", user, "AppData", "Roaming")
    product = os.path.join(roaming, "Quorvane")
    staging = os.path.join(product, "Setup3 zip")
    work = tempfile.mkdtemp(prefix="qv-staging-link-")
    failures = []
    try:
        wine = Wine(a.emulator, a.prefix, work, cwd=work)
        exe = make_installer(a, work)
        for linked in (staging, product):
            name = os.path.relpath(linked, roaming)
            victim = os.path.join(a.prefix, "drive_c", "qv-victim")
            plant_link(linked, victim, staging, product)
            rc, texts = run_installer(wine, exe, a.answer)
            victim_files = sorted(os.path.relpath(os.path.join(d, f), victim)
                                  for d, _, fs in os.walk(victim) for f in fs)
            print("%s as a link: exit %r, boxes %r, the linked folder holds %r"
                  % (name, rc, texts, victim_files))
            win_name = "C:\\users\\%s\\AppData\\Roaming\\%s" % (user, name.replace("/", "\\"))
            failures += judge(name, rc, texts, victim_files, win_name, staging, product)
            shutil.rmtree(victim, ignore_errors=True)
    finally:
        # The other end-to-end runs of this prefix need the real folders back.
        for path in (staging, product):
            if os.path.islink(path):
                os.remove(path)
        os.makedirs(staging, exist_ok=True)
        shutil.rmtree(work, ignore_errors=True)
    for f in failures:
        print("FAILED:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
