#!/usr/bin/env python3
"""Side-by-side extraction benchmark.

Makes the deterministic application-shaped payload (make_payload.py), zips it
deflated and stored with Info-ZIP zip, checks that `unfurl x` reproduces the
payload byte for byte, then times in one run, rounds interleaved so that drift
of the machine hits every contender alike:

  unfurl x, unzip, 7-Zip, bsdtar, Python's zipfile, and zlib_bound (zlib
  inflate + CRC-32 + plain writes, none of the per-file work an extractor
  does; the lower bound).

Every run extracts into a fresh empty folder on the same file system; the
folder is removed and the file system synced between runs (not timed).
Reported: median wall time, MB/s of uncompressed output, ratio to the bound,
ratio to the fastest of the four other extractors, and peak resident memory.
It also measures unfurl's memory: the peak of `unfurl x` against `unfurl l`
(which loads the same directory and extracts nothing), the same for an entry
of 512 MiB, and the directory's cost per entry from a 100 000-entry archive.

usage: extract_bench.py --unfurl BIN --bound BIN [--work DIR] [--runs N]
                        [--markdown FILE]
"""
import argparse
import os
import platform
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
PAYLOAD_VERSION = "1"


def run_measured(cmd, cwd=None):
    """Runs cmd; returns (seconds, peak RSS in KiB). Fails loudly on error.

    The peak comes from GNU time, which starts the command from its own small
    process: a child forked from this (large) Python process would report
    Python's peak as its own."""
    fd, report = tempfile.mkstemp()
    os.close(fd)
    try:
        start = time.perf_counter()
        p = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report] + cmd, cwd=cwd,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        elapsed = time.perf_counter() - start
        if p.returncode != 0:
            sys.exit("failed (%d): %s\n%s" % (p.returncode, " ".join(cmd),
                                               p.stderr.decode(errors="replace")))
        with open(report) as f:
            peak = int(f.read().split()[-1])
    finally:
        os.remove(report)
    return elapsed, peak


def fresh(path):
    if os.path.exists(path):
        shutil.rmtree(path)
    os.makedirs(path)


def tree_bytes(root):
    total = 0
    files = 0
    for dirpath, _, filenames in os.walk(root):
        for fn in filenames:
            total += os.path.getsize(os.path.join(dirpath, fn))
            files += 1
    return total, files


def same_tree(a, b):
    for dirpath, dirnames, filenames in os.walk(a):
        rel = os.path.relpath(dirpath, a)
        for fn in filenames:
            p, q = os.path.join(dirpath, fn), os.path.join(b, rel, fn)
            if not os.path.isfile(q):
                return "missing " + q
            with open(p, "rb") as f1, open(q, "rb") as f2:
                if f1.read() != f2.read():
                    return "differs " + q
    return None


def prepare(work, log):
    payload = os.path.join(work, "payload")
    stamp = os.path.join(work, "payload.stamp")
    if not (os.path.exists(stamp) and open(stamp).read() == PAYLOAD_VERSION):
        log("making the payload")
        subprocess.check_call([sys.executable, os.path.join(HERE, "make_payload.py"), payload])
        for z in ("deflated.zip", "stored.zip"):
            if os.path.exists(os.path.join(work, z)):
                os.remove(os.path.join(work, z))
        with open(stamp, "w") as f:
            f.write(PAYLOAD_VERSION)
    for name, level in (("deflated.zip", "-6"), ("stored.zip", "-0")):
        path = os.path.join(work, name)
        if not os.path.exists(path):
            log("zip -r -q -X %s %s app" % (level, name))
            subprocess.check_call(["zip", "-r", "-q", "-X", level, path, "app"], cwd=payload)
    many = os.path.join(work, "many.zip")
    if not os.path.exists(many):
        log("making a 100 000-entry archive")
        with zipfile.ZipFile(many, "w", zipfile.ZIP_STORED) as z:
            for i in range(100000):
                z.writestr("d%03d/entry%06d.txt" % (i % 500, i), b"x")
    one = os.path.join(work, "one.zip")
    if not os.path.exists(one):
        with zipfile.ZipFile(one, "w", zipfile.ZIP_STORED) as z:
            z.writestr("only.txt", b"x")
    huge = os.path.join(work, "huge.zip")
    if not os.path.exists(huge):
        log("making an archive with one 512 MiB entry")
        with zipfile.ZipFile(huge, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
            with z.open("huge.bin", "w", force_zip64=True) as f:
                block = bytes(range(256)) * 4096
                for _ in range(512):
                    f.write(block)
    return payload


def versions():
    def first_line(cmd):
        try:
            out = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                 text=True).stdout
            return next((l.strip() for l in out.splitlines() if l.strip()), "?")
        except OSError:
            return "?"
    import zlib
    return {
        "unzip": first_line(["unzip", "-v"]),
        "7z": first_line(["7z", "i"]),
        "bsdtar": first_line(["bsdtar", "--version"]),
        "python": "Python " + platform.python_version(),
        "zlib": zlib.ZLIB_RUNTIME_VERSION,
        "zip": next((l.strip() for l in subprocess.run(["zip", "-v"], stdout=subprocess.PIPE,
                                                          text=True).stdout.splitlines()
                     if l.startswith("This is Zip")), "?").replace("This is ", ""),
    }


def machine():
    cpu = "?"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    mem = "?"
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith("MemTotal"):
                mem = "%.1f GiB" % (int(line.split()[1]) / 1048576)
    return cpu, os.cpu_count(), mem, platform.release()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--unfurl", required=True)
    ap.add_argument("--bound", required=True)
    ap.add_argument("--work", default="/tmp/qv-extract-bench")
    ap.add_argument("--runs", type=int, default=9)
    ap.add_argument("--markdown")
    args = ap.parse_args()
    unfurl = os.path.abspath(args.unfurl)
    bound = os.path.abspath(args.bound)
    os.makedirs(args.work, exist_ok=True)
    log = lambda m: print("..", m, file=sys.stderr, flush=True)
    payload = prepare(args.work, log)
    out_bytes, out_files = tree_bytes(os.path.join(payload, "app"))
    dest = os.path.join(args.work, "out")

    contenders = [
        ("unfurl x", lambda a, d: [unfurl, "x", a, "-d", d]),
        ("unzip", lambda a, d: ["unzip", "-q", "-o", a, "-d", d]),
        ("7z x", lambda a, d: ["7z", "x", "-y", "-bso0", "-bsp0", "-o" + d, a]),
        ("bsdtar", lambda a, d: ["bsdtar", "-xf", a, "-C", d]),
        ("python zipfile", lambda a, d: [sys.executable, "-c",
                                         "import sys,zipfile;"
                                         "zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])",
                                         a, d]),
        ("zlib bound", lambda a, d: [bound, a, d]),
    ]
    others = ["unzip", "7z x", "bsdtar", "python zipfile"]

    results = {}
    for kind in ("deflated", "stored"):
        archive = os.path.join(args.work, kind + ".zip")
        fresh(dest)
        run_measured(contenders[0][1](archive, dest))
        problem = same_tree(os.path.join(payload, "app"), os.path.join(dest, "app"))
        if problem:
            sys.exit("unfurl x of %s: %s" % (kind, problem))
        times = {name: [] for name, _ in contenders}
        rss = {name: 0 for name, _ in contenders}
        for r in range(args.runs):
            order = contenders[r % len(contenders):] + contenders[:r % len(contenders)]
            for name, cmd in order:
                fresh(dest)
                os.sync()
                t, m = run_measured(cmd(archive, dest))
                times[name].append(t)
                rss[name] = max(rss[name], m)
            log("%s round %d/%d" % (kind, r + 1, args.runs))
        results[kind] = (times, rss, os.path.getsize(archive))
        shutil.rmtree(dest)

    # Memory: extraction against listing the same directory.
    def peak(cmd):
        return max(run_measured(cmd)[1] for _ in range(3))
    mem = {}
    for kind in ("deflated", "huge"):
        archive = os.path.join(args.work, kind + ".zip")
        fresh(dest)
        x = peak([unfurl, "x", archive, "-d", dest])
        l = peak([unfurl, "l", archive])
        mem[kind] = (x, l)
    shutil.rmtree(dest, ignore_errors=True)
    many_l = peak([unfurl, "l", os.path.join(args.work, "many.zip")])
    one_l = peak([unfurl, "l", os.path.join(args.work, "one.zip")])
    per_entry = (many_l - one_l) * 1024 / 100000

    cpu, cores, ram, kernel = machine()
    v = versions()
    lines = []
    lines.append("Machine: %s, %d cores, %s RAM, Linux %s; output to %s." %
                 (cpu, cores, ram, kernel, args.work))
    lines.append("Payload: %d files, %.1f MB uncompressed; %d runs per contender, rounds "
                 "interleaved; median wall time." % (out_files, out_bytes / 1e6, args.runs))
    lines.append("")
    for kind in ("deflated", "stored"):
        times, rss, size = results[kind]
        med = {n: statistics.median(t) for n, t in times.items()}
        fastest_other = min(med[n] for n in others)
        lines.append("**%s archive** (%.1f MB)" % (kind.capitalize(), size / 1e6))
        lines.append("")
        lines.append("| contender | median s | min s | MB/s | ratio to bound | "
                     "ratio to fastest other | peak RSS MiB |")
        lines.append("|---|---:|---:|---:|---:|---:|---:|")
        for name, _ in contenders:
            lines.append("| %s | %.3f | %.3f | %.0f | %.2f | %.2f | %.1f |" % (
                name, med[name], min(times[name]), out_bytes / med[name] / 1e6,
                med[name] / med["zlib bound"], med[name] / fastest_other, rss[name] / 1024))
        lines.append("")
    lines.append("**unfurl memory**")
    lines.append("")
    lines.append("| archive | peak RSS of `unfurl x` MiB | of `unfurl l` MiB | "
                 "extraction beyond the directory MiB |")
    lines.append("|---|---:|---:|---:|")
    for kind, label in (("deflated", "payload, deflated"), ("huge", "one 512 MiB entry")):
        x, l = mem[kind]
        lines.append("| %s | %.1f | %.1f | %.1f |" % (label, x / 1024, l / 1024, (x - l) / 1024))
    lines.append("")
    lines.append("Directory cost: `unfurl l` of a 100 000-entry archive peaks %.1f MiB above a "
                 "1-entry archive: about %.0f bytes per entry (names of 23 characters)." %
                 ((many_l - one_l) / 1024, per_entry))
    lines.append("")
    lines.append("Versions: " + "; ".join("%s: %s" % kv for kv in v.items()) + ".")
    text = "\n".join(lines) + "\n"
    print(text)
    if args.markdown:
        with open(args.markdown, "w") as f:
            f.write(text)


if __name__ == "__main__":
    main()
