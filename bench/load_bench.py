#!/usr/bin/env python3
"""Directory loading of a 200 000-entry archive, side by side in one run:
`unfurl l`, `unzip -Z1` and Python's zipfile each list the same file (output
to /dev/null). Reports the median wall time of several runs, the peak memory
and each contender's ratio to `unfurl l`.

    bench/load_bench.py [--unfurl build/native/bin/unfurl] [--entries 200000] [--runs 5]
                        [--names app|random|doubled|levels|all]

The name sets: an application's tree (the default), random names, names made
of a 16-character text written twice, and numbered level paths
(app/data/levelNNN/file_NNNNN.dat). With --names all every set is measured
and `unfurl l` of each is compared with random names of the same count: a
name index that hashes well keeps every ratio near 1.
"""
import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import time
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


NAME_SETS = ("app", "random", "doubled", "levels")


def make_name(names, i, rng):
    alphabet = "abcdefghijklmnopqrstuvwxyz0123456789"
    if names == "random":
        return "".join(rng.choice(alphabet) for _ in range(32))
    if names == "doubled":
        half = "".join(rng.choice(alphabet) for _ in range(16))
        return half + half
    if names == "levels":
        return "app/data/level%03d/file_%05d.dat" % (i % 1000, i)
    # Shaped like an installer payload: folders of a few hundred small files.
    return "Program/Data/Folder%04d/File_%06d.dat" % (i // 300, i)


def make_archive(path, entries, names="app"):
    if os.path.exists(path):
        with zipfile.ZipFile(path) as z:
            if len(z.infolist()) == entries:
                return
    tmp = path + ".tmp"
    rng = random.Random(7)
    seen = set()
    with zipfile.ZipFile(tmp, "w", zipfile.ZIP_STORED) as z:
        for i in range(entries):
            name = make_name(names, i, rng)
            while name in seen:
                name = make_name(names, i, rng)
            seen.add(name)
            info = zipfile.ZipInfo(name, date_time=(2024, 1, 1, 12, 0, 0))
            z.writestr(info, b"%d" % i)
    os.replace(tmp, path)


def run_once(cmd):
    timer = shutil.which("time") or "/usr/bin/time"
    start = time.perf_counter()
    proc = subprocess.run([timer, "-f", "%M"] + cmd, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, text=True)
    elapsed = time.perf_counter() - start
    if proc.returncode != 0:
        sys.exit("failed: %s\n%s" % (" ".join(cmd), proc.stderr))
    peak_kib = int(proc.stderr.strip().splitlines()[-1])
    return elapsed, peak_kib


def measure(contenders, runs):
    for name, cmd in contenders:
        run_once(cmd)  # warm the page cache
    # Interleaved rounds, so that a busy moment of the machine hits all alike.
    samples = {name: [] for name, _ in contenders}
    peaks = {name: 0 for name, _ in contenders}
    for _ in range(runs):
        for name, cmd in contenders:
            t, kib = run_once(cmd)
            samples[name].append(t)
            peaks[name] = max(peaks[name], kib)
    return {name: statistics.median(samples[name]) for name, _ in contenders}, peaks


def parse_args():
    ap = argparse.ArgumentParser()
    ap.add_argument("--unfurl", default=os.path.join(ROOT, "build/native/bin/unfurl"))
    ap.add_argument("--entries", type=int, default=200000)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--names", choices=NAME_SETS + ("all",), default="app")
    ap.add_argument("--work", default=os.path.join(ROOT, "build/bench-load"))
    return ap.parse_args()


def archive_of(args, names):
    suffix = "" if names == "app" else "-" + names
    path = os.path.join(args.work, "entries-%d%s.zip" % (args.entries, suffix))
    make_archive(path, args.entries, names)
    return path


def compare_name_sets(args):
    """unfurl l of every name set, rounds interleaved, against random names."""
    contenders = [(names, [args.unfurl, "l", archive_of(args, names)]) for names in NAME_SETS]
    results, peaks = measure(contenders, args.runs)
    print("unfurl l, %d entries per archive; median of %d runs" % (args.entries, args.runs))
    print("%-10s %10s %12s %16s" % ("names", "median s", "peak MiB", "ratio to random"))
    for names in NAME_SETS:
        print("%-10s %10.3f %12.1f %16.2f" % (names, results[names], peaks[names] / 1024,
                                              results[names] / results["random"]))


def compare_listers(args):
    """unfurl l against the other listers of one archive."""
    archive = archive_of(args, args.names)
    listing = "import sys, zipfile\nfor n in zipfile.ZipFile(sys.argv[1]).namelist(): print(n)"
    contenders = [("unfurl l", [args.unfurl, "l", archive]),
                  ("unzip -Z1", ["unzip", "-Z1", archive]),
                  ("python zipfile", [sys.executable, "-c", listing, archive])]
    contenders = [c for c in contenders if shutil.which(c[1][0]) or os.path.exists(c[1][0])]
    results, peaks = measure(contenders, args.runs)

    base = results["unfurl l"]
    size_mb = os.path.getsize(archive) / 1e6
    print("archive: %s, %d entries, %.1f MB; median of %d runs" %
          (os.path.basename(archive), args.entries, size_mb, args.runs))
    print("%-16s %10s %12s %16s" % ("contender", "median s", "peak MiB", "ratio to unfurl"))
    for name, _ in contenders:
        print("%-16s %10.3f %12.1f %16.2f" %
              (name, results[name], peaks[name] / 1024, results[name] / base))


def main():
    args = parse_args()
    os.makedirs(args.work, exist_ok=True)
    if args.names == "all":
        compare_name_sets(args)
    else:
        compare_listers(args)


if __name__ == "__main__":
    main()
