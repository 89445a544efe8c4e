#!/usr/bin/env python3
"""Times the installer's over-install: the benchmark payload, made into an
installer from each stub given, installed over an installation of itself
under Wine. Runs are interleaved (round after round, each round starting
with the next stub) so that drift of a shared machine hits all alike.

usage: install_bench.py --stub NAME=STUB.exe [--stub NAME=STUB.exe ...]
                        --prefix WINEPREFIX --work DIR [--runs N] [--emulator LAUNCHER]

LAUNCHER starts each installer (cmake/wine64-emulator.sh unless given;
cmake/wine-i386.sh for 32-bit stubs).
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))
from wine import WINE64, Wine  # noqa: E402

SETTINGS = ("[DEFINE]\r\nMyAppName=Qv Bench\r\nMyAppVersion=1.0\r\nMyAppExeName=app.exe\r\n"
            "AppPath=C:\\qvbench\\app\\\r\nAppAssocName=QvBench\r\n"
            "DesktopShortcut=0\r\nStartMenuShortcut=0\r\n")


def parse_args():
    ap = argparse.ArgumentParser()
    ap.add_argument("--stub", action="append", required=True)
    ap.add_argument("--prefix", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--emulator", default=WINE64)
    return ap.parse_args()


def make_archive(work):
    """The benchmark payload with the installer's settings, zipped once."""
    payload = os.path.join(work, "payload")
    if not os.path.isdir(payload):
        subprocess.run([sys.executable, os.path.join(HERE, "make_payload.py"), payload],
                       check=True)
    settings = os.path.join(payload, "ustawienia9687.qvn")
    if not os.path.exists(settings):
        with open(settings, "w", newline="") as f:
            f.write(SETTINGS)
    archive = os.path.join(work, "install.zip")
    if not os.path.exists(archive):
        subprocess.run(["zip", "-q", "-r", "-X", "-6", archive, "."], cwd=payload, check=True)
    return archive


def make_installers(stub_specs, archive, work):
    """(name, installer) for each NAME=STUB given."""
    stubs = []
    for spec in stub_specs:
        name, path = spec.split("=", 1)
        exe = os.path.join(work, "setup-" + name + ".exe")
        with open(exe, "wb") as out:
            for part in (path, archive):
                with open(part, "rb") as f:
                    shutil.copyfileobj(f, out)
        stubs.append((name, exe))
    return stubs


def time_runs(wine, stubs, runs, env):
    """Seconds of each run, by stub; after a first installation that the
    runs go over."""
    if wine.run(stubs[0][1], timeout=None, env=env)[0] != 0:
        sys.exit("first installation failed")
    times = {name: [] for name, _ in stubs}
    for i in range(runs):
        order = stubs[i % len(stubs):] + stubs[:i % len(stubs)]
        for name, exe in order:
            t = time.monotonic()
            rc, _ = wine.run(exe, timeout=None, env=env)
            times[name].append(time.monotonic() - t)
            if rc != 0:
                sys.exit(name + ": the installer failed")
    return times


def print_table(stubs, times):
    print("| stub | median s | best s | runs |")
    print("|---|---|---|---|")
    for name, _ in stubs:
        v = times[name]
        print("| %s | %.2f | %.2f | %s |" % (name, statistics.median(v), min(v),
                                            " ".join("%.2f" % x for x in v)))


def main():
    a = parse_args()
    os.makedirs(a.work, exist_ok=True)
    stubs = make_installers(a.stub, make_archive(a.work), a.work)
    env = dict(os.environ)
    env.pop("DISPLAY", None)
    env.pop("WINEPREFIX", None)  # --prefix names it
    times = time_runs(Wine(a.emulator, a.prefix, a.work), stubs, a.runs, env)
    print_table(stubs, times)


if __name__ == "__main__":
    main()
