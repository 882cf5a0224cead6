#!/usr/bin/env python3
"""Times the tool's set, remove, --once, -E, --ini and --diff one step to the
side of their fast paths (many copies of the line, lines that share a long
prefix with it, one line of the file's size, a header on every line, CR-only
and UTF-16 files), at two sizes, against `cat FILE >/dev/null`, with the peak
memory of each call. Every call is a dry run, so the files stay as they are.

    bench/tool_sides.py build/release/addline [--mib 16 64]

It needs GNU time (/usr/bin/time), which bench/compare.sh installs.

A figure that grows more than about 2.2 times the size ratio, or a peak
memory well above the file's size, is worth a look.
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time

PREFIX = "a" * 1000

# name, the file's shape, the arguments (FILE stands for the file).
CASES = [
    ("remove --all, a million copies", "copies",
     ["remove", "--all", "-n", "--json", "FILE", "key=1"]),
    ("remove, the last of the copies", "copies",
     ["remove", "-n", "--json", "FILE", "key=1"]),
    ("--once, the copies", "copies",
     ["insert", "--once", "-n", "--json", "FILE", "key=1"]),
    ("remove, a long shared prefix", "prefix",
     ["remove", "-n", "--json", "FILE", PREFIX + "X"]),
    ("--once, a long shared prefix", "prefix",
     ["insert", "--once", "-n", "--json", "FILE", PREFIX + "X"]),
    ("set, behind one line of the size", "longline",
     ["set", "-a", "key=", "-n", "--json", "FILE", "key=2"]),
    ("set -E, one line of the size", "longline",
     ["set", "-E", "-a", "(x+x+)+y", "-n", "--json", "FILE", "key=2"]),
    ("--ini, a header on every line", "headers",
     ["insert", "--ini", "target", "-n", "--json", "FILE", "new=1"]),
    ("--ini, continued lines and headers", "continued",
     ["insert", "--ini", "target", "-n", "--json", "FILE", "new=1"]),
    ("set -E, long overlapping matches", "overlap",
     ["set", "-E", "-a", "(a|aa)*c", "-n", "--json", "FILE", "new"]),
    ("set -A, five markers", "markers",
     ["set", "-A", "-a", "key=", "-c", ";", "-c", "#", "-c", "//", "-c",
      "rem ", "-c", "--", "-n", "--json", "FILE", "key=2"]),
    ("set -E -A, five markers", "markers",
     ["set", "-E", "-A", "-a", "key=", "-c", ";", "-c", "#", "-c", "//", "-c",
      "rem ", "-c", "--", "-n", "--json", "FILE", "key=2"]),
    ("remove --all, UTF-16 with a mark", "utf16",
     ["remove", "--all", "-n", "--json", "FILE", "key=1"]),
    ("set, a CR-only file", "cr-only",
     ["set", "-a", "anchor", "-n", "--json", "FILE", "key=2"]),
    ("set --diff, one line of the size", "one-line",
     ["set", "-a", "xxxx", "-n", "--diff", "FILE", "key=2"]),
    ("--json --diff, one line of the size", "one-line",
     ["insert", "-n", "--json", "--diff", "FILE", "key=2"]),
]


def shape(kind, size):
    def repeat(piece, tail=b""):
        return piece * (size // len(piece) + 1) + tail
    if kind == "copies":
        return repeat(b"key=1\r\n")
    if kind == "prefix":
        return repeat(PREFIX.encode() + b"Y\r\n")
    if kind == "longline":
        return b"x" * size + b"\r\nkey=1\r\n"
    if kind == "headers":
        return repeat(b"[s]\r\n", b"[target]\r\nk=1\r\n")
    if kind == "continued":
        return repeat(b"k=1\\\r\n[s]\r\n", b"[target]\r\nk=1\r\n")
    if kind == "overlap":
        return repeat(b"a" * 200 + b"\r\n", b"a" * 200 + b"c\r\n")
    if kind == "markers":
        return repeat(b";x\r\n#y\r\n//z\r\nrem w\r\n--v\r\n", b"key=1\r\n")
    if kind == "utf16":
        return b"\xff\xfe" + ("key=1\r\n" * (size // 14 + 1)).encode(
            "utf-16le")
    if kind == "cr-only":
        return repeat(b"key=1\r", b"anchor=1\r")
    if kind == "one-line":
        return b"x" * size
    raise ValueError(kind)


def timed(argv):
    """Seconds and peak memory (KiB, from GNU time, which the runs of this
    script's own memory cannot reach) of one run, its output thrown away."""
    with tempfile.NamedTemporaryFile("r") as report:
        start = time.perf_counter()
        subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report.name] + argv,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        seconds = time.perf_counter() - start
        return seconds, int(report.read().split()[-1])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("tool")
    parser.add_argument("--mib", type=int, nargs="+", default=[16, 64])
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        files = {}
        for name, kind, argv in CASES:
            for mib in args.mib:
                path = os.path.join(tmp, "%s.%d" % (kind, mib))
                if path not in files:
                    with open(path, "wb") as f:
                        f.write(shape(kind, mib << 20))
                    files[path] = True
                command = [args.tool] + [path if a == "FILE" else a
                                         for a in argv]
                runs = [timed(command) for _ in range(args.runs)]
                cats = [timed(["cat", path]) for _ in range(args.runs)]
                seconds = sorted(r[0] for r in runs)[len(runs) // 2]
                cat = sorted(c[0] for c in cats)[len(cats) // 2]
                peak = max(r[1] for r in runs)
                print("%-38s %3d MiB %7.3f s %6.1fx cat  peak %4d MiB" %
                      (name, mib, seconds, seconds / cat, peak >> 10))
                sys.stdout.flush()


if __name__ == "__main__":
    main()
