#!/usr/bin/env python3
"""A seeded differential run of the tool's line-by-line commands (remove,
remove --all, insert --once, set, set -A, set -E, --ini) on small random CR LF
files against a plain model of what each does, in dry runs.

    bench/tool_differential.py build/release/addline [SEED] [CASES]

It prints its seed, the first mismatches and their count.
"""
import os
import random
import re
import subprocess
import sys
import tempfile

A = sys.argv[1]
seed = int(sys.argv[2]) if len(sys.argv) > 2 else 2027
n = int(sys.argv[3]) if len(sys.argv) > 3 else 600
print("seed", seed)
FILE = os.path.join(tempfile.mkdtemp(), "f.conf")
rng = random.Random(seed)
PIECES = ["k", "k", "kk", "k ", " k", "#k", "k#", "x", "", "[s]", " [s] ", "[t]", "kk#k", "a\\", "k=1"]


def run(args, text):
    with open(FILE, "wb") as f:
        f.write(text)
    r = subprocess.run([A] + args[:-1] + [FILE, args[-1]], capture_output=True)
    return r.returncode, r.stdout
def lines_of(t):
    parts = t.split(b"\r\n")
    return parts  # last element is the tail without break
def join(ls): return b"\r\n".join(ls)
def remove_seq(text, line, all_):
    ls = lines_of(text)
    idx = [i for i, l in enumerate(ls) if l == line and not (i == len(ls) - 1 and l == b"" )]
    # a trailing empty piece after the final CRLF is no line
    if not idx: return None
    if not all_: idx = idx[-1:]
    for i in reversed(idx):
        if i < len(ls) - 1:
            del ls[i]
        else:
            del ls[i]
            if not ls: ls = [b""]
    return join(ls)
def live(l, markers):
    cut = len(l)
    for m in markers:
        p = l.find(m)
        if p >= 0: cut = min(cut, p)
    return l[:cut]
bad = 0
for case in range(n):
    k = rng.randint(0, 7)
    ls = [rng.choice(PIECES).encode() for _ in range(k)]
    text = join(ls) + (b"\r\n" if rng.random() < 0.7 and k else b"")
    line = rng.choice(["k", "kk", "k ", "x"]).encode()
    kind = rng.choice(["rmall", "rm", "once", "set", "setA", "setE", "ini"])
    if kind in ("rmall", "rm"):
        args = ["remove", "-n", "--eol", "crlf"] + (["--all"] if kind == "rmall" else []) + [line.decode()]
        want = remove_seq(text, line, kind == "rmall")
        if want is None: want = text  # nothing to take out: the file as it is
    elif kind == "once":
        args = ["insert", "--once", "-n", "--eol", "crlf", line.decode()]
        pl = lines_of(text)
        if text.endswith(b"\r\n"): pl = pl[:-1]
        want = text if line in pl else line + b"\r\n" + text
    elif kind in ("set", "setA", "setE"):
        anchor = rng.choice(["k", "kk", "x", "k="])
        pl = lines_of(text)
        real = pl[:-1] if text.endswith(b"\r\n") else pl
        hits = []
        for i, l in enumerate(real):
            lv = live(l, [b"#"])
            ok = re.search(anchor.encode(), lv) if kind == "setE" else anchor.encode() in lv
            if ok: hits.append(i)
        if not hits: continue
        i = hits[-1] if kind == "setA" else hits[0]
        pl[i] = b"NEW"
        want = join(pl)
        args = ["set", "-n", "--eol", "crlf", "-c", "#", "-a", anchor] + (["-A"] if kind == "setA" else []) + (["-E"] if kind == "setE" else []) + ["NEW"]
    else:
        pl = lines_of(text)
        real = pl[:-1] if text.endswith(b"\r\n") else pl
        start = None; cont = False
        for i, l in enumerate(real):
            s = l.strip(b" \t")
            hdr = not cont and len(s) >= 2 and s[:1] == b"[" and s[-1:] == b"]"
            cont = s.endswith(b"\\")
            if hdr and s[1:-1].strip(b" \t") == b"s":
                start = i; break
        if start is None: continue
        if start == len(pl) - 1:
            continue  # header on the last line without a break: skip
        pl.insert(start + 1, b"NEW")
        want = join(pl)
        args = ["insert", "-n", "--eol", "crlf", "--ini", "s", "NEW"]
    rc, got = run(args, text)
    if got != want:
        bad += 1
        if bad <= 8:
            print("MISMATCH", kind, args, repr(text), "got", rc, repr(got), "want", repr(want))
print("cases", n, "mismatches", bad)
