#!/usr/bin/env python3
"""Side-by-side extraction of encrypted archives.

Uses the payload of extract_bench.py (made there by make_payload.py, in the
same work folder), has 7-Zip make two archives of it at bench time, deflate
with one salt per entry: `aes256.zip` (`-mem=AES256`) and `zipcrypto.zip`
(`-mem=ZipCrypto`, PKWARE's traditional encryption). Checks that `unfurl x -P`
reproduces the payload byte for byte from both, then times in one run, rounds
interleaved:

  unfurl x -P PASSWORD, the same with -s (one thread), 7z x -pPASSWORD,
  bsdtar --passphrase PASSWORD -x

With --unfurl-exe, the Windows unfurl.exe (win64 build) joins the same rounds
under Wine, with and without -s: its road goes through the platform's CNG
(Wine's here), so the ratio between it and the native unfurl shows a slow
crypto road. Its Wine session is started before the rounds, so no run pays
for Wine's start.

With --baseline, an earlier unfurl build runs in the same rounds, so a
change is compared with what it replaces under the same load.

With --busy, every round is timed twice: on the quiet machine and with one
core kept busy by a plain CPU loop (extract_bench.busy_core).

Every run extracts into a fresh empty folder; the folder is removed and the
file system synced between runs (not timed). Reported: median and best wall
time, MB/s of uncompressed output, the ratio to the fastest of 7z and bsdtar,
and unfurl's peak memory beyond the directory (`unfurl x -P` against
`unfurl l` of the same archive).

usage: aes_bench.py --unfurl BIN [--baseline BIN] [--unfurl-exe EXE --wine-prefix DIR] [--busy]
                    [--work DIR] [--runs N] [--markdown FILE]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))
from extract_bench import (busy_core, fresh, machine, peak, prepare, run_measured,  # noqa: E402
                           same_tree, time_rounds, tree_bytes)
from wine import WINE64  # noqa: E402

PASSWORD = "bench pass"
# (label, file, 7-Zip's -mem method)
ARCHIVES = [("AES-256", "aes256.zip", "AES256"), ("ZipCrypto", "zipcrypto.zip", "ZipCrypto")]
OTHERS = ["7z x -p", "bsdtar --passphrase"]
SESSION = os.path.join(HERE, "..", "cmake", "wine-session.sh")


def parse_args():
    ap = argparse.ArgumentParser()
    ap.add_argument("--unfurl", required=True)
    ap.add_argument("--baseline", help="an earlier unfurl build, timed in the same rounds")
    ap.add_argument("--unfurl-exe", help="the win64 unfurl.exe, run under Wine")
    ap.add_argument("--wine-prefix", help="the Wine prefix of --unfurl-exe")
    ap.add_argument("--busy", action="store_true",
                    help="also time every round with one core kept busy")
    ap.add_argument("--work", default="/tmp/qv-extract-bench")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--markdown")
    args = ap.parse_args()
    if args.unfurl_exe and not args.wine_prefix:
        ap.error("--unfurl-exe needs --wine-prefix")
    return args


def make_archives(work, payload, log):
    for _, name, method in ARCHIVES:
        archive = os.path.join(work, name)
        if not os.path.exists(archive):
            log("7z a -tzip -mem=%s %s app" % (method, name))
            subprocess.check_call(["7z", "a", "-tzip", "-bd", "-bso0", "-mem=" + method,
                                   "-p" + PASSWORD, archive, "app"], cwd=payload)


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def contenders(args):
    """(name, command maker) of every contender; ours first."""
    unfurl = os.path.abspath(args.unfurl)
    ours = [
        ("unfurl x -P", lambda a, d: [unfurl, "x", a, "-P", PASSWORD, "-d", d]),
        ("unfurl x -P -s", lambda a, d: [unfurl, "x", a, "-P", PASSWORD, "-s", "-d", d]),
    ]
    if args.baseline:
        baseline = os.path.abspath(args.baseline)
        ours.append(("unfurl x -P (baseline)",
                     lambda a, d: [baseline, "x", a, "-P", PASSWORD, "-d", d]))
    if args.unfurl_exe:
        def wine(*extra):
            return lambda a, d: [WINE64, "--prefix=" + os.path.abspath(args.wine_prefix),
                                 os.path.abspath(args.unfurl_exe), "x", windows_path(a), "-P",
                                 PASSWORD, *extra, "-d", windows_path(d)]
        ours += [("unfurl.exe x -P (win64, Wine)", wine()),
                 ("unfurl.exe x -P -s (win64, Wine)", wine("-s"))]
    return ours + [
        ("7z x -p", lambda a, d: ["7z", "x", "-y", "-bso0", "-bsp0", "-p" + PASSWORD, "-o" + d,
                                  a]),
        ("bsdtar --passphrase", lambda a, d: ["bsdtar", "--passphrase", PASSWORD, "-xf", a,
                                              "-C", d]),
    ]


def check_ours(runs, archive, payload, dest):
    """Every unfurl run reproduces the payload byte for byte, or the benchmark stops."""
    for name, cmd in runs:
        if not name.startswith("unfurl"):
            continue
        fresh(dest)
        run_measured(cmd(archive, dest))
        problem = same_tree(os.path.join(payload, "app"), os.path.join(dest, "app"))
        if problem:
            sys.exit("%s of %s: %s" % (name, archive, problem))


def memory_beyond_directory(unfurl, archive, dest):
    """Peak KiB of `unfurl x -P` above `unfurl l` of the same archive."""
    fresh(dest)
    x = peak([unfurl, "x", archive, "-P", PASSWORD, "-d", dest])
    listing = peak([unfurl, "l", archive])
    return x - listing


def speed_table(title, times, runs, out_bytes):
    med = {n: statistics.median(t) for n, t in times.items()}
    fastest_other = min(med[n] for n in OTHERS)
    lines = ["**%s**" % title, "",
             "| contender | median s | min s | MB/s | ratio to fastest of 7z and bsdtar |",
             "|---|---:|---:|---:|---:|"]
    for name, _ in runs:
        lines.append("| %s | %.3f | %.3f | %.0f | %.2f |" % (
            name, med[name], min(times[name]), out_bytes / med[name] / 1e6,
            med[name] / fastest_other))
    if "unfurl.exe x -P (win64, Wine)" in med:
        lines.append("")
        lines.append("win64 under Wine against native: %.2f (default), %.2f (-s)." % (
            med["unfurl.exe x -P (win64, Wine)"] / med["unfurl x -P"],
            med["unfurl.exe x -P -s (win64, Wine)"] / med["unfurl x -P -s"]))
    lines.append("")
    return lines


def main():
    args = parse_args()
    os.makedirs(args.work, exist_ok=True)
    log = lambda m: print("..", m, file=sys.stderr, flush=True)
    payload = prepare(args.work, log)
    make_archives(args.work, payload, log)
    out_bytes, out_files = tree_bytes(os.path.join(payload, "app"))
    dest = os.path.join(args.work, "out")
    runs = contenders(args)
    if args.unfurl_exe:
        subprocess.check_call([SESSION, "start", args.wine_prefix])
    try:
        tables = []
        memory = {}
        for label, name, _ in ARCHIVES:
            archive = os.path.join(args.work, name)
            check_ours(runs, archive, payload, dest)
            for busy in ([False, True] if args.busy else [False]):
                kind = label + (", one core busy" if busy else "")
                with busy_core(busy):
                    times, _ = time_rounds(runs, {}, archive, kind, dest, args.runs, log)
                tables.append(("%s archive (%.1f MB)%s" % (
                    label, os.path.getsize(archive) / 1e6,
                    ", one core kept busy by a CPU loop" if busy else ", quiet machine"), times))
            memory[label] = memory_beyond_directory(os.path.abspath(args.unfurl), archive, dest)
        shutil.rmtree(dest, ignore_errors=True)
    finally:
        if args.unfurl_exe:
            subprocess.call([SESSION, "stop", args.wine_prefix])

    cpu, cores, ram, kernel = machine()
    lines = ["Machine: %s, %d cores, %s RAM, Linux %s." % (cpu, cores, ram, kernel),
             "Payload: %d files, %.1f MB uncompressed; archives by 7-Zip (deflate, one salt per "
             "entry); %d runs per contender, rounds interleaved; median wall time." %
             (out_files, out_bytes / 1e6, args.runs), ""]
    for title, times in tables:
        lines += speed_table(title, times, runs, out_bytes)
    lines.append("Peak memory of `unfurl x -P` beyond the directory (against `unfurl l`): " +
                 ", ".join("%s %.1f MiB" % (label, kib / 1024) for label, kib in memory.items()) +
                 ".")
    text = "\n".join(lines) + "\n"
    print(text)
    if args.markdown:
        with open(args.markdown, "w") as f:
            f.write(text)


if __name__ == "__main__":
    main()
