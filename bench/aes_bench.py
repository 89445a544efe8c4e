#!/usr/bin/env python3
"""Side-by-side extraction of an AES-256 archive.

Uses the payload of extract_bench.py (made there by make_payload.py, in the
same work folder), has 7-Zip make `aes256.zip` of it at bench time
(`7z a -tzip -mem=AES256`, deflate, one salt per entry), checks that
`unfurl x -P` reproduces the payload byte for byte, then times in one run,
rounds interleaved:

  unfurl x -P PASSWORD, 7z x -pPASSWORD, bsdtar --passphrase PASSWORD -x

Every run extracts into a fresh empty folder; the folder is removed and the
file system synced between runs (not timed). Reported: median and best wall
time, MB/s of uncompressed output and the ratio to the fastest other.

With --baseline BIN, a second unfurl (an earlier build) runs in the same
rounds, so a change is compared with what it replaces under the same load.

usage: aes_bench.py --unfurl BIN [--baseline BIN] [--work DIR] [--runs N] [--markdown FILE]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from extract_bench import fresh, machine, prepare, run_measured, same_tree, tree_bytes  # noqa: E402

PASSWORD = "bench pass"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--unfurl", required=True)
    ap.add_argument("--baseline")
    ap.add_argument("--work", default="/tmp/qv-extract-bench")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--markdown")
    args = ap.parse_args()
    unfurl = os.path.abspath(args.unfurl)
    os.makedirs(args.work, exist_ok=True)
    log = lambda m: print("..", m, file=sys.stderr, flush=True)
    payload = prepare(args.work, log)
    archive = os.path.join(args.work, "aes256.zip")
    if not os.path.exists(archive):
        log("7z a -tzip -mem=AES256 aes256.zip app")
        subprocess.check_call(["7z", "a", "-tzip", "-bd", "-bso0", "-mem=AES256",
                               "-p" + PASSWORD, archive, "app"], cwd=payload)
    out_bytes, out_files = tree_bytes(os.path.join(payload, "app"))
    dest = os.path.join(args.work, "out")

    contenders = [
        ("unfurl x -P", lambda d: [unfurl, "x", archive, "-P", PASSWORD, "-d", d]),
        ("7z x -p", lambda d: ["7z", "x", "-y", "-bso0", "-bsp0", "-p" + PASSWORD, "-o" + d,
                               archive]),
        ("bsdtar --passphrase", lambda d: ["bsdtar", "--passphrase", PASSWORD, "-xf", archive,
                                           "-C", d]),
    ]
    ours = 1
    if args.baseline:
        baseline = os.path.abspath(args.baseline)
        contenders.insert(1, ("unfurl x -P (baseline)",
                              lambda d: [baseline, "x", archive, "-P", PASSWORD, "-d", d]))
        ours = 2
    fresh(dest)
    run_measured(contenders[0][1](dest))
    problem = same_tree(os.path.join(payload, "app"), os.path.join(dest, "app"))
    if problem:
        sys.exit("unfurl x -P: " + problem)
    times = {name: [] for name, _ in contenders}
    for r in range(args.runs):
        order = contenders[r % len(contenders):] + contenders[:r % len(contenders)]
        for name, cmd in order:
            fresh(dest)
            os.sync()
            times[name].append(run_measured(cmd(dest))[0])
        log("round %d/%d" % (r + 1, args.runs))
    shutil.rmtree(dest)

    cpu, cores, ram, kernel = machine()
    med = {n: statistics.median(t) for n, t in times.items()}
    fastest_other = min(med[n] for n, _ in contenders[ours:])
    lines = ["Machine: %s, %d cores, %s RAM, Linux %s." % (cpu, cores, ram, kernel),
             "Payload: %d files, %.1f MB uncompressed; AES-256 archive %.1f MB; %d runs per "
             "contender, rounds interleaved; median wall time." %
             (out_files, out_bytes / 1e6, os.path.getsize(archive) / 1e6, args.runs),
             "",
             "| contender | median s | min s | MB/s | ratio to fastest other |",
             "|---|---:|---:|---:|---:|"]
    for name, _ in contenders:
        lines.append("| %s | %.3f | %.3f | %.0f | %.2f |" % (
            name, med[name], min(times[name]), out_bytes / med[name] / 1e6,
            med[name] / fastest_other))
    text = "\n".join(lines) + "\n"
    print(text)
    if args.markdown:
        with open(args.markdown, "w") as f:
            f.write(text)


if __name__ == "__main__":
    main()
