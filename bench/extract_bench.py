#!/usr/bin/env python3
"""Side-by-side extraction benchmark.

Makes the deterministic application-shaped payload (make_payload.py), zips it
deflated and stored with Info-ZIP zip, checks that `unfurl x` reproduces the
payload byte for byte, then times in one run, rounds interleaved so that drift
of the machine hits every contender alike:

  unfurl x, unzip, 7-Zip, bsdtar, Python's zipfile, and zlib_bound (zlib
  inflate + CRC-32 + plain writes, none of the per-file work an extractor
  does; the lower bound), also with --libdeflate (libdeflate's CRC-32 and
  whole-entry decoding where the component uses them: the bound of the roads
  unfurl takes, and for the stored archive the copy bound), and with
  --libdeflate --times (the same, setting each file's time as well: the one
  piece of per-file work every extractor must do).

More `unfurl x` runs can join the same rounds: --variant 'NAME=ARGS' adds
`unfurl x ARGS` (ARGS may begin with VAR=value words, set in its environment),
for instance the number of decoding threads once unfurl has a switch for it;
--baseline 'NAME=BIN' adds another unfurl build (an earlier version).
--profile records `unfurl x` of the deflated archive with perf and gives
the share of its time in inflate, in the CRC-32, in file work (the kernel's
and the C library's file calls) and in everything else.

Every run extracts into a fresh empty folder on the same file system; the
folder is removed and the file system synced between runs (not timed).
Reported: median wall time, MB/s of uncompressed output, ratio to the bound,
ratio to the fastest of the four other extractors, and peak resident memory.
It also measures unfurl's memory: the peak of `unfurl x` against `unfurl l`
(which loads the same directory and extracts nothing), the same for an entry
of 512 MiB, and the directory's cost per entry from a 100 000-entry archive.

With --busy, the timed rounds run with one core kept busy by a plain CPU
loop, as beside a browser or a virus scanner.

--close-delay US[,US...] simulates a scanner that looks at each file as it
is closed after writing (as Windows filters do): for each delay it adds
`unfurl x` rows run with the preloaded shim libclose_delay.so (close_delay.cpp,
found beside --unfurl or given with --close-shim), which makes every close()
below the output folder wait that many microseconds, once with the closing
threads (the default) and once with -c (each file closed before the next
entry); it also adds a plain `unfurl x -c` row, the closing threads' cost
with no delay.

usage: extract_bench.py --unfurl BIN --bound BIN [--work DIR] [--runs N] [--stored-runs N]
                        [--variant NAME=ARGS]... [--baseline NAME=BIN]...
                        [--profile] [--busy] [--close-delay US,...] [--close-shim SO]
                        [--markdown FILE]
"""
import argparse
import contextlib
import os
import platform
import re
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
PAYLOAD_VERSION = "1"


def split_env(words):
    """Leading VAR=value words of a variant become its environment."""
    env = {}
    while words and re.match(r"^[A-Za-z_][A-Za-z0-9_]*=", words[0]):
        k, v = words.pop(0).split("=", 1)
        env[k] = v
    return env, words


def run_measured(cmd, cwd=None, env=None):
    """Runs cmd; returns (seconds, peak RSS in KiB). Fails loudly on error.

    The peak comes from GNU time, which starts the command from its own small
    process: a child forked from this (large) Python process would report
    Python's peak as its own."""
    fd, report = tempfile.mkstemp()
    os.close(fd)
    try:
        start = time.perf_counter()
        p = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report] + cmd, cwd=cwd,
                           env=dict(os.environ, **env) if env else None,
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


# Where the time of `unfurl x` goes, from perf samples (user and kernel).
PROFILE_GROUPS = (
    ("inflate", re.compile(r"inflate|deflate_decompress|huffman|build_decode_table|"
                           r"decompress_template|copy_(?:word|stored)")),
    ("CRC-32", re.compile(r"crc32")),
    ("file work", None),  # kernel samples and the C library's file calls
    ("other", None),
)
FILE_CALLS = re.compile(r"^(?:__)?(?:libc_)?(?:write|open|openat|close|fstat|stat|lstat|"
                        r"newfstatat|statx|mkdir|unlink|utimensat|futimens|chmod|fchmod|"
                        r"lseek|pread|read|access|fsync|fdatasync)(?:64)?(?:_nocancel)?$")


def profile(unfurl, archive, dest, work):
    data = os.path.join(work, "perf.data")
    fresh(dest)
    subprocess.run(["perf", "record", "-q", "-F", "4999", "-o", data, "--",
                    unfurl, "x", archive, "-d", dest],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    rep = subprocess.run(["perf", "report", "-i", data, "--stdio", "-q", "--sort", "dso,sym",
                          "--percent-limit", "0"],
                         check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                         text=True).stdout
    os.remove(data)
    shares = {name: 0.0 for name, _ in PROFILE_GROUPS}
    for line in rep.splitlines():
        m = re.match(r"\s*([\d.]+)%\s+(\S+)\s+\[(.)\]\s+(.*)$", line)
        if not m:
            continue
        pct, dso, kind, sym = float(m.group(1)), m.group(2), m.group(3), m.group(4).strip()
        if PROFILE_GROUPS[0][1].search(sym) or "libz" in dso and "crc" not in sym:
            shares["inflate"] += pct
        elif PROFILE_GROUPS[1][1].search(sym):
            shares["CRC-32"] += pct
        elif kind == "k" or "kernel" in dso or FILE_CALLS.match(sym):
            shares["file work"] += pct
        else:
            shares["other"] += pct
    return shares


def parse_args():
    ap = argparse.ArgumentParser()
    ap.add_argument("--unfurl", required=True)
    ap.add_argument("--bound", required=True)
    ap.add_argument("--work", default="/tmp/qv-extract-bench")
    ap.add_argument("--runs", type=int, default=9)
    ap.add_argument("--variant", action="append", default=[],
                    help="NAME=ARGS: also time `unfurl x ARGS` (leading VAR=value words "
                         "go to its environment)")
    ap.add_argument("--baseline", action="append", default=[],
                    help="NAME=BIN: also time another unfurl build")
    ap.add_argument("--profile", action="store_true",
                    help="share of unfurl's time in inflate, CRC-32 and file work (perf)")
    ap.add_argument("--stored-runs", type=int,
                    help="rounds for the stored archive (default: --runs): its runs are "
                         "short, so the file system's swings weigh more in them")
    ap.add_argument("--busy", action="store_true",
                    help="time the rounds with one core kept busy by a CPU loop")
    ap.add_argument("--close-delay",
                    help="US[,US...]: also time `unfurl x` with and without its closing "
                         "threads, each close() below the output delayed so long")
    ap.add_argument("--close-shim",
                    help="the close() delaying shim (default: libclose_delay.so beside --unfurl)")
    ap.add_argument("--markdown")
    return ap.parse_args()


OTHERS = ["unzip", "7z x", "bsdtar", "python zipfile"]


def close_delays(args):
    return [int(us) for us in args.close_delay.split(",")] if args.close_delay else []


def close_row(us, pool):
    return "unfurl x%s, close +%g ms" % ("" if pool else " -c", us / 1000)


def unfurl_runs(args, unfurl, dest):
    """(name, command maker, environment) of each `unfurl x` timed: the one
    built, its variants, the baselines and the delayed closes."""
    unfurls = [("unfurl x", lambda a, d: [unfurl, "x", a, "-d", d], None)]
    if args.close_delay:
        shim = os.path.abspath(args.close_shim or
                               os.path.join(os.path.dirname(unfurl), "libclose_delay.so"))
        if not os.path.exists(shim):
            sys.exit("no close() shim at %s" % shim)
        unfurls.append(("unfurl x -c", lambda a, d: [unfurl, "x", "-c", a, "-d", d], None))
        for us in close_delays(args):
            env = {"LD_PRELOAD": shim, "QV_CLOSE_DELAY_DIR": dest, "QV_CLOSE_DELAY_US": str(us)}
            unfurls.append((close_row(us, True), lambda a, d: [unfurl, "x", a, "-d", d], env))
            unfurls.append((close_row(us, False),
                            lambda a, d: [unfurl, "x", "-c", a, "-d", d], env))
    for v in args.variant:
        name, _, rest = v.partition("=")
        env, words = split_env(shlex.split(rest))
        unfurls.append(("unfurl x " + name,
                        lambda a, d, w=words: [unfurl, "x"] + w + [a, "-d", d], env))
    for v in args.baseline:
        name, _, path = v.partition("=")
        unfurls.append(("unfurl x " + name,
                        lambda a, d, b=os.path.abspath(path): [b, "x", a, "-d", d], None))
    return unfurls


def all_contenders(unfurls, bound):
    """(name, command maker) of every contender, unfurl's runs first."""
    return [(n, c) for n, c, _ in unfurls] + [
        ("unzip", lambda a, d: ["unzip", "-q", "-o", a, "-d", d]),
        ("7z x", lambda a, d: ["7z", "x", "-y", "-bso0", "-bsp0", "-o" + d, a]),
        ("bsdtar", lambda a, d: ["bsdtar", "-xf", a, "-C", d]),
        ("python zipfile", lambda a, d: [sys.executable, "-c",
                                         "import sys,zipfile;"
                                         "zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])",
                                         a, d]),
        ("zlib bound", lambda a, d: [bound, a, d]),
        ("libdeflate bound", lambda a, d: [bound, "--libdeflate", a, d]),
        ("libdeflate bound with file times",
         lambda a, d: [bound, "--libdeflate", "--times", a, d]),
    ]


def check_unfurls(unfurls, archive, kind, payload, dest):
    """Each `unfurl x` reproduces the payload byte for byte, or the benchmark stops."""
    for name, cmd, env in unfurls:
        fresh(dest)
        run_measured(cmd(archive, dest), env=env)
        problem = same_tree(os.path.join(payload, "app"), os.path.join(dest, "app"))
        if problem:
            sys.exit("%s of %s: %s" % (name, kind, problem))


@contextlib.contextmanager
def busy_core(busy):
    """When busy, one core is kept busy by a plain CPU loop (as a browser or a
    virus scanner beside an installer would) for as long as the block runs."""
    if not busy:
        yield
        return
    spinner = subprocess.Popen(["sh", "-c", "while :; do :; done"])
    try:
        yield
    finally:
        spinner.kill()
        spinner.wait()


def time_rounds(contenders, envs, archive, kind, dest, runs, log):
    """Wall times and peak memory of each contender, rounds interleaved."""
    times = {name: [] for name, _ in contenders}
    rss = {name: 0 for name, _ in contenders}
    for r in range(runs):
        order = contenders[r % len(contenders):] + contenders[:r % len(contenders)]
        for name, cmd in order:
            fresh(dest)
            os.sync()
            t, m = run_measured(cmd(archive, dest), env=envs.get(name))
            times[name].append(t)
            rss[name] = max(rss[name], m)
        log("%s round %d/%d" % (kind, r + 1, runs))
    return times, rss


def peak(cmd):
    return max(run_measured(cmd)[1] for _ in range(3))


def measure_memory(unfurl, work, dest):
    """Peak memory of extraction against listing the same directory, by archive."""
    mem = {}
    for kind in ("deflated", "huge"):
        archive = os.path.join(work, kind + ".zip")
        fresh(dest)
        x = peak([unfurl, "x", archive, "-d", dest])
        l = peak([unfurl, "l", archive])
        mem[kind] = (x, l)
    shutil.rmtree(dest, ignore_errors=True)
    return mem


def directory_cost(unfurl, work):
    """Peak memory of listing the 100 000-entry archive and the 1-entry one."""
    many_l = peak([unfurl, "l", os.path.join(work, "many.zip")])
    one_l = peak([unfurl, "l", os.path.join(work, "one.zip")])
    return many_l, one_l


def speed_table(kind, results, contenders, unfurls, out_bytes):
    times, rss, size = results[kind]
    med = {n: statistics.median(t) for n, t in times.items()}
    fastest_other = min(med[n] for n in OTHERS)
    lines = ["**%s archive** (%.1f MB)" % (kind.capitalize(), size / 1e6), "",
             "| contender | median s | min s | MB/s | ratio to libdeflate bound | "
             "ratio to fastest other | peak RSS MiB |",
             "|---|---:|---:|---:|---:|---:|---:|"]
    for name, _ in contenders:
        lines.append("| %s | %.3f | %.3f | %.0f | %.2f | %.2f | %.1f |" % (
            name, med[name], min(times[name]), out_bytes / med[name] / 1e6,
            med[name] / med["libdeflate bound"], med[name] / fastest_other,
            rss[name] / 1024))
    lines.append("")
    timed = med["libdeflate bound with file times"]
    for name, _, _ in unfurls:
        lines.append("- %s: %.2f times as fast as the fastest other extractor; "
                     "%.2f of the libdeflate bound, %.2f of it with file times." %
                     (name, fastest_other / med[name], med[name] / med["libdeflate bound"],
                      med[name] / timed))
    lines.append("")
    return lines


def close_table(kind, results, delays):
    """The closing threads against closing in line, by delay per close."""
    if not delays:
        return []
    times = results[kind][0]
    med = {n: statistics.median(t) for n, t in times.items()}
    lines = ["**Closing threads, %s archive** (time with them / time with -c)" % kind, "",
             "| close() delay | with threads s | with -c s | ratio |", "|---|---:|---:|---:|",
             "| none | %.3f | %.3f | %.2f |" % (med["unfurl x"], med["unfurl x -c"],
                                               med["unfurl x"] / med["unfurl x -c"])]
    for us in delays:
        on, off = med[close_row(us, True)], med[close_row(us, False)]
        lines.append("| %g ms | %.3f | %.3f | %.2f |" % (us / 1000, on, off, on / off))
    lines.append("")
    return lines


def memory_table(mem):
    lines = ["**unfurl memory**", "",
             "| archive | peak RSS of `unfurl x` MiB | of `unfurl l` MiB | "
             "extraction beyond the directory MiB |",
             "|---|---:|---:|---:|"]
    for kind, label in (("deflated", "payload, deflated"), ("huge", "one 512 MiB entry")):
        x, l = mem[kind]
        lines.append("| %s | %.1f | %.1f | %.1f |" % (label, x / 1024, l / 1024, (x - l) / 1024))
    lines.append("")
    return lines


def profile_table(shares):
    if not shares:
        return []
    return ["**Where the time of `unfurl x` goes** (deflated archive, perf samples "
            "of user and kernel code)", "",
            "| " + " | ".join(shares) + " |",
            "|" + "---:|" * len(shares),
            "| " + " | ".join("%.0f %%" % v for v in shares.values()) + " |",
            ""]


def main():
    args = parse_args()
    unfurl = os.path.abspath(args.unfurl)
    bound = os.path.abspath(args.bound)
    os.makedirs(args.work, exist_ok=True)
    log = lambda m: print("..", m, file=sys.stderr, flush=True)
    payload = prepare(args.work, log)
    out_bytes, out_files = tree_bytes(os.path.join(payload, "app"))
    dest = os.path.join(args.work, "out")
    unfurls = unfurl_runs(args, unfurl, dest)
    contenders = all_contenders(unfurls, bound)
    envs = {n: e for n, _, e in unfurls}

    results = {}
    runs = {"deflated": args.runs, "stored": args.stored_runs or args.runs}
    for kind in ("deflated", "stored"):
        archive = os.path.join(args.work, kind + ".zip")
        check_unfurls(unfurls, archive, kind, payload, dest)
        with busy_core(args.busy):
            times, rss = time_rounds(contenders, envs, archive, kind, dest, runs[kind], log)
        results[kind] = (times, rss, os.path.getsize(archive))
        shutil.rmtree(dest)
    mem = measure_memory(unfurl, args.work, dest)
    shares = None
    if args.profile:
        shares = profile(unfurl, os.path.join(args.work, "deflated.zip"), dest, args.work)
        shutil.rmtree(dest, ignore_errors=True)
    many_l, one_l = directory_cost(unfurl, args.work)
    per_entry = (many_l - one_l) * 1024 / 100000

    cpu, cores, ram, kernel = machine()
    lines = ["Machine: %s, %d cores, %s RAM, Linux %s; output to %s%s." %
             (cpu, cores, ram, kernel, args.work,
              "; one core kept busy by a CPU loop" if args.busy else ""),
             "Payload: %d files, %.1f MB uncompressed; %d runs per contender%s, rounds "
             "interleaved; median wall time." %
             (out_files, out_bytes / 1e6, args.runs,
              " (stored archive: %d)" % runs["stored"] if runs["stored"] != args.runs else ""),
             ""]
    for kind in ("deflated", "stored"):
        lines += speed_table(kind, results, contenders, unfurls, out_bytes)
        lines += close_table(kind, results, close_delays(args))
    lines += memory_table(mem)
    lines += profile_table(shares)
    lines.append("Directory cost: `unfurl l` of a 100 000-entry archive peaks %.1f MiB above a "
                 "1-entry archive: about %.0f bytes per entry (names of 23 characters)." %
                 ((many_l - one_l) / 1024, per_entry))
    lines.append("")
    lines.append("Versions: " + "; ".join("%s: %s" % kv for kv in versions().items()) + ".")
    text = "\n".join(lines) + "\n"
    print(text)
    if args.markdown:
        with open(args.markdown, "w") as f:
            f.write(text)


if __name__ == "__main__":
    main()
