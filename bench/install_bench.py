#!/usr/bin/env python3
"""Times the installer's over-install: the benchmark payload, made into an
installer from each stub given, installed over an installation of itself
under Wine. Runs are interleaved (round after round, each round starting
with the next stub) so that drift of a shared machine hits all alike.

usage: install_bench.py --stub NAME=STUB.exe [--stub NAME=STUB.exe ...]
                        --prefix WINEPREFIX --work DIR [--runs N]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SETTINGS = ("[DEFINE]\r\nMyAppName=Qv Bench\r\nMyAppVersion=1.0\r\nMyAppExeName=app.exe\r\n"
            "AppPath=C:\\qvbench\\app\\\r\nAppAssocName=QvBench\r\n"
            "DesktopShortcut=0\r\nStartMenuShortcut=0\r\n")


def wine(prefix, *args, **kw):
    env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d")
    env.pop("DISPLAY", None)
    return subprocess.run(["/usr/lib/wine/wine64", *args], env=env, **kw)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--stub", action="append", required=True)
    ap.add_argument("--prefix", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--runs", type=int, default=5)
    a = ap.parse_args()
    os.makedirs(a.work, exist_ok=True)
    payload = os.path.join(a.work, "payload")
    if not os.path.isdir(payload):
        subprocess.run([sys.executable, os.path.join(HERE, "make_payload.py"), payload],
                       check=True)
    settings = os.path.join(payload, "ustawienia9687.qvn")
    if not os.path.exists(settings):
        with open(settings, "w", newline="") as f:
            f.write(SETTINGS)
    archive = os.path.join(a.work, "install.zip")
    if not os.path.exists(archive):
        subprocess.run(["zip", "-q", "-r", "-X", "-6", archive, "."], cwd=payload, check=True)
    stubs = []
    for spec in a.stub:
        name, path = spec.split("=", 1)
        exe = os.path.join(a.work, "setup-" + name + ".exe")
        with open(exe, "wb") as out:
            for part in (path, archive):
                with open(part, "rb") as f:
                    shutil.copyfileobj(f, out)
        stubs.append((name, exe))

    # The installation the runs go over.
    r = wine(a.prefix, stubs[0][1], capture_output=True)
    if r.returncode != 0:
        sys.exit("first installation failed")
    times = {name: [] for name, _ in stubs}
    for i in range(a.runs):
        order = stubs[i % len(stubs):] + stubs[:i % len(stubs)]
        for name, exe in order:
            t = time.monotonic()
            r = wine(a.prefix, exe, capture_output=True)
            times[name].append(time.monotonic() - t)
            if r.returncode != 0:
                sys.exit(name + ": the installer failed")
    print("| stub | median s | best s | runs |")
    print("|---|---|---|---|")
    for name, _ in stubs:
        v = times[name]
        print("| %s | %.2f | %.2f | %s |" % (name, statistics.median(v), min(v),
                                            " ".join("%.2f" % x for x in v)))


if __name__ == "__main__":
    main()
