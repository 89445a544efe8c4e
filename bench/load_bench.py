#!/usr/bin/env python3
"""Directory loading of a 200 000-entry archive, side by side in one run:
`unfurl l`, `unzip -Z1` and Python's zipfile each list the same file (output
to /dev/null). Reports the median wall time of several runs, the peak memory
and each contender's ratio to `unfurl l`.

    bench/load_bench.py [--unfurl build/native/bin/unfurl] [--entries 200000] [--runs 5]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def make_archive(path, entries):
    if os.path.exists(path):
        with zipfile.ZipFile(path) as z:
            if len(z.infolist()) == entries:
                return
    tmp = path + ".tmp"
    # Shaped like an installer payload: folders of a few hundred small files.
    with zipfile.ZipFile(tmp, "w", zipfile.ZIP_STORED) as z:
        for i in range(entries):
            name = "Program/Data/Folder%04d/File_%06d.dat" % (i // 300, i)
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


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--unfurl", default=os.path.join(ROOT, "build/native/bin/unfurl"))
    ap.add_argument("--entries", type=int, default=200000)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--work", default=os.path.join(ROOT, "build/bench-load"))
    args = ap.parse_args()

    os.makedirs(args.work, exist_ok=True)
    archive = os.path.join(args.work, "entries-%d.zip" % args.entries)
    make_archive(archive, args.entries)

    listing = "import sys, zipfile\nfor n in zipfile.ZipFile(sys.argv[1]).namelist(): print(n)"
    contenders = [("unfurl l", [args.unfurl, "l", archive]),
                  ("unzip -Z1", ["unzip", "-Z1", archive]),
                  ("python zipfile", [sys.executable, "-c", listing, archive])]
    contenders = [c for c in contenders if shutil.which(c[1][0]) or os.path.exists(c[1][0])]

    results = {}
    for name, cmd in contenders:
        run_once(cmd)  # warm the page cache
    # Interleaved rounds, so that a busy moment of the machine hits all alike.
    samples = {name: [] for name, _ in contenders}
    peaks = {name: 0 for name, _ in contenders}
    for _ in range(args.runs):
        for name, cmd in contenders:
            t, kib = run_once(cmd)
            samples[name].append(t)
            peaks[name] = max(peaks[name], kib)
    for name, _ in contenders:
        results[name] = statistics.median(samples[name])

    base = results["unfurl l"]
    size_mb = os.path.getsize(archive) / 1e6
    print("archive: %s, %d entries, %.1f MB; median of %d runs" %
          (os.path.basename(archive), args.entries, size_mb, args.runs))
    print("%-16s %10s %12s %16s" % ("contender", "median s", "peak MiB", "ratio to unfurl"))
    for name, _ in contenders:
        print("%-16s %10.3f %12.1f %16.2f" %
              (name, results[name], peaks[name] / 1024, results[name] / base))


if __name__ == "__main__":
    main()
