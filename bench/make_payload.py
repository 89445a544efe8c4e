#!/usr/bin/env python3
"""Writes a deterministic payload of about 300 MB shaped like an installed
application: thousands of small text-like files in a few hundred folders, a
few hundred medium binaries, one large compressible data file and one large
incompressible one. The same seed always gives the same bytes, names and
modification times, so archives made from it are identical run to run.

usage: make_payload.py DEST [--scale S]
"""
import argparse
import os
import random
import shutil
import time

SEED = 20240611
# 2024-06-11 10:20:30 local time: every file gets this time, so zip stores
# one DOS date-time for all entries and the archives do not drift.
MTIME = (2024, 6, 11, 10, 20, 30)

LANGS = ["cs", "de", "en", "es", "fr", "hu", "it", "ja", "ko", "nl", "pl", "pt", "ru", "sk",
         "sv", "tr", "uk", "zh"]


def word_list(rng):
    syll = ["ka", "lo", "mi", "ner", "st", "qu", "or", "va", "ne", "id", "ex", "tra", "pol",
            "ing", "ed", "us", "ar", "get", "set", "val", "buf", "len", "ptr", "cfg", "run",
            "dat", "obj", "map", "key", "idx"]
    words = set()
    while len(words) < 3000:
        words.add("".join(rng.choice(syll) for _ in range(rng.randint(1, 4))))
    words = sorted(words)
    words += ["the", "a", "of", "to", "and", "in", "is", "for", "return", "if", "else",
              "int", "void", "const", "static", "{", "}", "(", ")", ";", "=", "==", "+", "0",
              "1", "NULL", "true", "false"] * 20
    return words


def text_corpus(rng, size):
    words = word_list(rng)
    out = []
    total = 0
    while total < size:
        n = rng.randint(3, 14)
        indent = "    " * rng.randint(0, 3)
        line = indent + " ".join(rng.choices(words, k=n)) + "\n"
        out.append(line)
        total += len(line)
    return "".join(out).encode("ascii")[:size]


def skewed(rng, n):
    """Bytes with an uneven distribution, like machine code: compresses a little."""
    table = bytes(min(255, int(rng.expovariate(1 / 24.0))) for _ in range(256))
    return rng.randbytes(n).translate(table)


def binary_blob(rng, size, corpus):
    parts = []
    total = 0
    while total < size:
        kind = rng.random()
        n = rng.choice([512, 1024, 4096, 8192, 16384])
        if kind < 0.45:
            chunk = skewed(rng, n)
        elif kind < 0.65:
            chunk = rng.randbytes(n)
        elif kind < 0.80:
            off = rng.randrange(0, len(corpus) - n)
            chunk = corpus[off:off + n]
        elif kind < 0.90:
            chunk = bytes(n)
        else:
            rec = rng.randbytes(rng.choice([8, 12, 16, 24]))
            chunk = (rec * (n // len(rec) + 1))[:n]
        parts.append(chunk)
        total += len(chunk)
    return b"".join(parts)[:size]


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def parse_args():
    ap = argparse.ArgumentParser()
    ap.add_argument("dest")
    ap.add_argument("--scale", type=float, default=1.0,
                    help="multiply every count and size (1.0 gives about 300 MB)")
    return ap.parse_args()


def text_files(rng, root, corpus, scaled):
    """Small text-like files: sources, docs, translations, configuration."""
    folders = []
    for i in range(scaled(160)):
        depth = rng.randint(1, 4)
        parts = [rng.choice(["src", "share", "docs", "plugins", "res", "lib"])]
        parts += ["d%02d" % rng.randrange(40) for _ in range(depth - 1)]
        folders.append(os.path.join(*parts))
    for lang in LANGS:
        folders.append(os.path.join("locale", lang, "LC_MESSAGES"))
    exts = [".txt", ".xml", ".json", ".ini", ".html", ".css", ".js", ".py", ".md", ".po"]
    for i in range(scaled(8000)):
        size = int(rng.lognormvariate(8.6, 1.1))  # median about 5.4 KB
        size = max(10, min(size, 400_000))
        off = rng.randrange(0, len(corpus) - size)
        folder = rng.choice(folders)
        name = "f%05d%s" % (i, rng.choice(exts))
        write(os.path.join(root, folder, name),
              b"# " + name.encode() + b"\n" + corpus[off:off + size])


def medium_binaries(rng, root, corpus, scaled):
    """Libraries, plugins, images."""
    for i in range(scaled(300)):
        size = int(rng.uniform(40_000, 620_000))
        folder = rng.choice(["bin", "lib", os.path.join("plugins", "p%02d" % rng.randrange(25))])
        name = "m%03d%s" % (i, rng.choice([".dll", ".so", ".bin", ".dat", ".exe"]))
        write(os.path.join(root, folder, name), binary_blob(rng, size, corpus))


def write_in_pieces(path, size, piece):
    """A file of size bytes made a MiB at a time by piece(n)."""
    with open(path, "wb") as f:
        left = size
        while left > 0:
            n = min(left, 1 << 20)
            f.write(piece(n))
            left -= n


def large_files(rng, root, corpus, scaled):
    """Two large files: a compressible database and an incompressible archive."""
    os.makedirs(os.path.join(root, "data"), exist_ok=True)
    write_in_pieces(os.path.join(root, "data", "world.db"), scaled(70 << 20),
                    lambda n: binary_blob(rng, n, corpus))
    write_in_pieces(os.path.join(root, "data", "media.pak"), scaled(45 << 20), rng.randbytes)


def stamp_times(root):
    """One fixed time on every file and folder."""
    stamp = time.mktime(MTIME + (0, 0, -1))
    for dirpath, dirnames, filenames in os.walk(root):
        for fn in filenames:
            os.utime(os.path.join(dirpath, fn), (stamp, stamp))
    for dirpath, dirnames, filenames in os.walk(root, topdown=False):
        os.utime(dirpath, (stamp, stamp))


def main():
    args = parse_args()
    rng = random.Random(SEED)
    root = os.path.join(args.dest, "app")
    if os.path.exists(args.dest):
        shutil.rmtree(args.dest)
    corpus = text_corpus(rng, 8 << 20)

    def scaled(n):
        return max(1, int(n * args.scale))

    text_files(rng, root, corpus, scaled)
    medium_binaries(rng, root, corpus, scaled)
    large_files(rng, root, corpus, scaled)
    stamp_times(root)


if __name__ == "__main__":
    main()
