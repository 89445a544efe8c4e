#!/usr/bin/env python3
"""unfurl.exe under Wine with links planted in the destination folder.

Wine shows a Unix symbolic link to a folder as a folder link (a reparse
point): an entry below it must fail with native 68 and nothing may reach
the folder it points to. A dangling link at an entry's name (which Wine
reports as missing, yet refuses to create over) must not be written
through. Wine shows a link to an existing file as that file itself, so
that case is judged natively only.
"""
import argparse
import os
import sys
import tempfile
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from wine import Wine  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--emulator", required=True)
    ap.add_argument("--prefix", required=True)
    ap.add_argument("--unfurl", required=True)
    a = ap.parse_args()
    with tempfile.TemporaryDirectory(prefix="qv_links_") as work:
        out = os.path.join(work, "out")
        elsewhere = os.path.join(work, "elsewhere")
        os.makedirs(out)
        os.makedirs(elsewhere)
        os.symlink(elsewhere, os.path.join(out, "a"))
        os.symlink(os.path.join(elsewhere, "new.txt"), os.path.join(out, "dangling.txt"))
        archive = os.path.join(work, "links.zip")
        with zipfile.ZipFile(archive, "w") as z:
            z.writestr("a/b.txt", "b")
            z.writestr("a/c/d.txt", "d")
            z.writestr("dangling.txt", "x")
            z.writestr("ok/c.txt", "c")
        win = lambda p: "Z:" + p.replace("/", "\\")
        _, said = Wine(a.emulator, a.prefix, work).run(a.unfurl, "x", "-d", win(out), win(archive),
                                                       timeout=120)
        err = said.replace("\r", "")
        print(err)
        failures = []
        for name in ("a\\b.txt", "a\\c\\d.txt"):
            if f"{name}: Entry" not in err or "Native error: 00068" not in err:
                failures.append(f"{name} did not fail with native 68")
        if os.listdir(elsewhere):
            failures.append(f"written through a link: {os.listdir(elsewhere)}")
        if not os.path.islink(os.path.join(out, "a")):
            failures.append("the folder link was replaced")
        try:
            with open(os.path.join(out, "ok", "c.txt")) as f:
                if f.read() != "c":
                    failures.append("ok/c.txt has the wrong content")
        except OSError as e:
            failures.append(f"ok/c.txt: {e}")
        for f in failures:
            print("FAIL:", f)
        return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
