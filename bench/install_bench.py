#!/usr/bin/env python3
"""Times the installer against the extraction inside it, under Wine: the
benchmark payload made into an installer from each stub given, and, side by
side in the same rounds and the same Wine session,

  unfurl   `unfurl.exe x` of the installer's archive into an empty folder,
  fresh    the installer into an empty installation folder,
  over     the installer over the installation the fresh run left.

Rounds are interleaved (each round starts with the next contender) so that
drift of a shared machine hits all alike; the folders are emptied and the
file system synced between runs, outside the timed part.

usage: install_bench.py --stub NAME=STUB.exe [--stub ...] [--unfurl NAME=unfurl.exe ...]
                        --prefix WINEPREFIX --work DIR [--runs N] [--emulator LAUNCHER]
                        [--cpu] [--markdown FILE]

--cpu times each run by the CPU seconds it cost instead of the time it took:
the program's own (with the emulator's, when there is one) and the Wine
server's, which does every file operation for it. On a shared machine whose
disk and neighbours move the elapsed time by a factor of two, these move far
less; the elapsed time of every run is printed as well.

LAUNCHER starts every Windows program (cmake/wine64-emulator.sh unless
given; cmake/wine-i386.sh for the 32-bit build). One persistent Wine server
is kept for the whole benchmark.
"""
import argparse
import glob
import os
import resource
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))
from wine import WINE64, Wine  # noqa: E402

SESSION = os.path.normpath(os.path.join(HERE, "..", "cmake", "wine-session.sh"))
APP = "C:\\qvbench\\app\\"
SETTINGS = ("[DEFINE]\r\nMyAppName=Qv Bench\r\nMyAppVersion=1.0\r\nMyAppExeName=app.exe\r\n"
            "AppPath=" + APP + "\r\nAppAssocName=QvBench\r\n"
            "DesktopShortcut=0\r\nStartMenuShortcut=0\r\n")


def parse_args():
    ap = argparse.ArgumentParser()
    ap.add_argument("--stub", action="append", required=True)
    ap.add_argument("--unfurl", action="append", default=[])
    ap.add_argument("--prefix", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--emulator", default=WINE64)
    ap.add_argument("--cpu", action="store_true")
    ap.add_argument("--markdown")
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


def unix_path(prefix, win):
    """Where C:\\... of the prefix lies on this machine."""
    return os.path.join(prefix, "drive_c", *win[3:].rstrip("\\").split("\\"))


def empty(path):
    shutil.rmtree(path, ignore_errors=True)
    os.sync()
    # ext4 without a journal does not give out again an inode freed in the
    # last five seconds, and checks every such inode for every file it
    # makes: a run that started at once would pay for the files emptied
    # before it (seconds, varying with where the inodes lie).
    time.sleep(6)


def contenders(stubs, unfurls, archive, prefix):
    """(label, program, args, folder to empty first or None)."""
    out = []
    for spec in unfurls:
        name, exe = spec.split("=", 1)
        dest = "C:\\qvbench\\x-" + name
        out.append(("unfurl x (%s)" % name, exe, ["x", "Z:" + archive.replace("/", "\\"),
                                                   "-d", dest], unix_path(prefix, dest)))
    for name, exe in stubs:
        out.append(("fresh (%s)" % name, exe, [], unix_path(prefix, APP)))
        out.append(("over (%s)" % name, exe, [], None))
    return out


def server_cpu():
    """CPU seconds of every Wine server on the machine so far."""
    total = 0.0
    for stat in glob.glob("/proc/[0-9]*/stat"):
        try:
            with open(stat) as f:
                text = f.read()
        except OSError:
            continue
        if text[text.index("(") + 1:text.rindex(")")].startswith("wineserver"):
            fields = text[text.rindex(")") + 2:].split()
            total += (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    return total


def cpu_now():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime + server_cpu()


def time_runs(wine, runs_of, runs, env, cpu=False):
    """Seconds of each run, by contender. An over-install needs the fresh
    run of its stub before it, so a round keeps each stub's pair together
    and rotates the order of the pairs and the unfurl runs."""
    groups = []
    for c in runs_of:
        if c[0].startswith("over") and groups:
            groups[-1].append(c)
        else:
            groups.append([c])
    times = {c[0]: [] for c in runs_of}
    for i in range(runs):
        k = i % len(groups)
        for group in groups[k:] + groups[:k]:
            for label, exe, args, clear in group:
                if clear:
                    empty(clear)
                else:
                    os.sync()
                t, c = time.monotonic(), cpu_now()
                rc, out = wine.run(exe, *args, timeout=None, env=env)
                wall, used = time.monotonic() - t, cpu_now() - c
                times[label].append(used if cpu else wall)
                if cpu:
                    print("%s: %.2f s CPU, %.2f s elapsed" % (label, used, wall), flush=True)
                if rc != 0:
                    sys.exit("%s failed (%d): %s" % (label, rc, out[-2000:]))
    return times


def table(runs_of, times, unit="s"):
    base = {}
    for label, *_ in runs_of:
        if label.startswith("unfurl"):
            base[label.split("(")[1]] = statistics.median(times[label])
    ref = next(iter(base.values()), None)
    lines = ["| contender | median %s | best %s | against unfurl x | runs (%s) |" % (unit, unit, unit),
             "|---|---:|---:|---:|---|"]
    for label, *_ in runs_of:
        v = times[label]
        own = base.get(label.split("(")[1], ref)
        ratio = "%.2f" % (statistics.median(v) / own) if own else ""
        lines.append("| %s | %.2f | %.2f | %s | %s |" % (
            label, statistics.median(v), min(v), ratio, " ".join("%.2f" % x for x in v)))
    return "\n".join(lines)


def main():
    a = parse_args()
    os.makedirs(a.work, exist_ok=True)
    prefix = os.path.abspath(a.prefix)
    archive = os.path.abspath(make_archive(a.work))
    stubs = make_installers(a.stub, archive, a.work)
    runs_of = contenders(stubs, a.unfurl, archive, prefix)
    env = dict(os.environ)
    env.pop("DISPLAY", None)
    env.pop("WINEPREFIX", None)  # --prefix names it
    launcher = [a.emulator] if a.emulator != WINE64 else []
    subprocess.run(["sh", SESSION, "start", prefix, *launcher], check=True)
    try:
        wine = Wine(a.emulator, prefix, a.work)
        for name, exe in stubs:  # the first installation: the record, the entry
            if wine.run(exe, timeout=None, env=env)[0] != 0:
                sys.exit(name + ": the first installation failed")
        times = time_runs(wine, runs_of, a.runs, env, a.cpu)
    finally:
        subprocess.run(["sh", SESSION, "stop", prefix, *launcher])
    text = table(runs_of, times, "CPU s" if a.cpu else "s")
    print(text)
    if a.markdown:
        with open(a.markdown, "w") as f:
            f.write(text + "\n")


if __name__ == "__main__":
    main()
