#!/usr/bin/env python3
"""Times one insertion by addline, by the floor program and by the tools users
would otherwise pick, on every input shape at several sizes, and prints each
as a ratio to the floor with its peak memory.

Every run starts from the same state: a fresh copy of the shape's file, flushed
to disk and in the page cache. The tools take turns run by run, so that drift
in the machine's load hits them alike; the table shows the median of the runs.
Run it through bench/compare.sh, which builds what it needs.
"""

import argparse
import csv
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

MIB = 1 << 20
LINE = "new=1"
# A tool whose first run takes longer than this runs only once per size.
SLOW_RUN_SECONDS = 5.0
TIME = "/usr/bin/time"


def run_timed(argv, env=None):
    """Runs argv under GNU time; returns (seconds, peak RSS in KiB, exit
    code). The rusage of a child of this process would start from this
    process's own size, inherited at the fork."""
    with tempfile.NamedTemporaryFile("r") as report:
        start = time.perf_counter()
        proc = subprocess.run([TIME, "-q", "-f", "%M", "-o", report.name] +
                              argv, env=env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE)
        seconds = time.perf_counter() - start
        lines = report.read().split()
    if proc.returncode != 0:
        err = proc.stderr.decode(errors="replace").strip()
        print(f"  {argv[0]} failed ({proc.returncode}): {err[:300]}",
              file=sys.stderr)
    peak = int(lines[-1]) if lines and lines[-1].isdigit() else 0
    return seconds, peak, proc.returncode


def prepare(pristine, work):
    """A fresh copy of the shape's file, on disk and in the page cache."""
    shutil.copyfile(pristine, work)
    for leftover in (work + ".temp",):
        if os.path.exists(leftover):
            os.unlink(leftover)
    fd = os.open(work, os.O_RDONLY)
    os.fsync(fd)
    os.close(fd)
    os.sync()


class Tools:
    def __init__(self, build):
        self.addline = os.path.join(build, "addline")
        self.floor = os.path.join(build, "bench", "addline_floor")
        self.shape = os.path.join(build, "bench", "addline_shape")
        for path in (self.addline, self.floor, self.shape, TIME):
            if not os.access(path, os.X_OK):
                sys.exit(f"missing {path}: build first (bench/compare.sh does)")
        self.others = {name: shutil.which(name)
                       for name in ("sed", "ansible", "crudini")}

    def commands(self, shape, path, with_others):
        """(tool name, argv, env) for each tool that can make this call."""
        env = dict(os.environ, LC_ALL=shape["locale"])
        argv = [self.addline, shape["command"]]
        for flag, key in (("-b", "sectionBegin"), ("-e", "sectionEnd"),
                          ("-a", "anchor"), ("-c", "comment")):
            if shape[key]:
# The shape's strings are bytes, \u00XX standing for byte XX.
                argv += [flag, shape[key].encode("latin-1")]
        for more in shape["moreComments"]:
            argv += ["-c", more.encode("latin-1")]
        for flag, key in (("-A", "after"), ("--once", "once"),
                          ("-i", "ignoreCase"),
                          ("--at-line-start", "atLineStart")):
            if shape[key]:
                argv.append(flag)
        if shape["eol"]:
            argv += ["--eol", shape["eol"]]
        line = shape["line"].encode("latin-1")
        yield "floor", [self.floor, path, LINE, str(shape["bytes"] // 2)], None
# What a call that changes nothing is measured against: one read.
        yield "cat", ["cat", path], None
        yield "addline", argv + [path, line], env
        yield "addline --dry-run", argv + ["--dry-run", path, line], env
        yield "addline --dry-run --diff", argv + ["--dry-run", "--diff", path,
                                                 line], env
        section = shape["iniSection"]
        if not with_others or not section:
            return
        if self.others["sed"]:
            yield "sed -i", [self.others["sed"], "-i",
                             f"/^\\[{section}\\]/a {LINE}", path], None
        if self.others["ansible"]:
            ansible_env = dict(os.environ, ANSIBLE_LOCALHOST_WARNING="False",
                               ANSIBLE_NOCOLOR="1")
            yield "ansible lineinfile", [
                self.others["ansible"], "all", "-i", "localhost,", "-c",
                "local", "-m", "lineinfile", "-e",
                "ansible_python_interpreter=/usr/bin/python3", "-a",
                f"path={path} insertafter='^\\[{section}\\]' line={LINE}"
            ], ansible_env
        if self.others["crudini"]:
            yield "crudini --set", [self.others["crudini"], "--set", path,
                                    section, "new", "1"], None


def make_shape(tools, name, size, directory):
    path = os.path.join(directory, f"{name}-{size // MIB}M.ini")
    out = subprocess.run([tools.shape, name, str(size), path], check=True,
                         capture_output=True, text=True).stdout
    return path, json.loads(out)


def measure(tools, shapes, sizes, runs, work_dir, with_others):
    rows = []
    for name in shapes:
        for size in sizes:
            pristine, shape = make_shape(tools, name, size * MIB, work_dir)
            work = os.path.join(work_dir, "work.ini")
            commands = list(tools.commands(shape, work, with_others and
                                           name == "ordinary"))
            times = {tool: [] for tool, _, _ in commands}
            # Each run against the floor's run of the same round, so that a
            # change in the machine's load between rounds cancels out.
            ratios = {tool: [] for tool, _, _ in commands}
            # And against the read of the same round, for the calls that
            # change nothing.
            cat_ratios = {tool: [] for tool, _, _ in commands}
            peaks = {tool: 0 for tool, _, _ in commands}
            unchanged = {tool: False for tool, _, _ in commands}
            for run in range(runs):
                for tool, argv, env in commands:
                    if run > 0 and times[tool] and \
                            times[tool][0] > SLOW_RUN_SECONDS:
                        continue
                    prepare(pristine, work)
                    seconds, peak, code = run_timed(argv, env)
                    # A missing marker (4, 5) or line (7) is a call that
                    # changes nothing.
                    unchanged_ok = tool.startswith("addline") and \
                        code in (4, 5, 7)
                    if code != 0 and not unchanged_ok:
                        continue
                    grown = os.path.getsize(work) - shape["bytes"]
                    changes = (tool == "floor" or
                               (tool == "addline" and
                                shape["effect"] != "none")) and code == 0
                    # The line and its break: CR LF, or LF where the line it
                    # follows ends in LF (mixed line breaks).
                    added = len(LINE) if tool == "floor" else len(shape["line"])
                    sign = -1 if tool == "addline" and \
                        shape["effect"] == "remove" else 1
                    if changes and grown not in (sign * (added + 1),
                                                 sign * (added + 2)):
                        sys.exit(f"{tool} on {name}: file grew by {grown}")
                    if not changes and tool != "floor" and grown != 0:
                        sys.exit(f"{tool} on {name}: file grew by {grown}")
                    times[tool].append(seconds)
                    ratios[tool].append(seconds / times["floor"][-1])
                    if times["cat"]:
                        cat_ratios[tool].append(seconds / times["cat"][-1])
                    unchanged[tool] = code != 0 or "--dry-run" in tool or \
                        shape["effect"] == "none"
                    peaks[tool] = max(peaks[tool], peak)
            for tool, _, _ in commands:
                if not times[tool]:
                    continue
                median = statistics.median(times[tool])
                ratio = statistics.median(ratios[tool])
                cat_ratio = (statistics.median(cat_ratios[tool])
                             if cat_ratios[tool] else float("nan"))
                above = peaks[tool] / 1024.0 - shape["bytes"] / MIB
                rows.append({
                    "shape": name, "size_mib": size, "tool": tool,
                    "bytes": shape["bytes"], "runs": len(times[tool]),
                    "median_s": median, "min_s": min(times[tool]),
                    "ratio": ratio,
                    "cat_ratio": cat_ratio,
                    "changes_nothing": unchanged[tool],
                    "peak_rss_mib": peaks[tool] / 1024.0,
                    "above_file_mib": above,
                })
                print(f"  {name:24} {size:3} MiB  {tool:20} {median:8.3f} s"
                      f"  {ratio:6.2f}x floor  {cat_ratio:6.2f}x cat"
                      f"  {peaks[tool] / 1024.0:7.1f} MiB"
                      f" ({above:+.1f} over the file)", flush=True)
            os.unlink(pristine)
            if os.path.exists(work):
                os.unlink(work)
    return rows


def small_file_rates(tools, calls, work_dir):
    """Calls per second on a 4 KiB ordinary file, one call after the other."""
    pristine, shape = make_shape(tools, "ordinary", 4096, work_dir)
    work = os.path.join(work_dir, "small.ini")
    rates = {}
    for tool, argv, env in tools.commands(shape, work, True):
        if tool not in ("floor", "addline", "sed -i"):
            continue
        prepare(pristine, work)
        start = time.perf_counter()
        for _ in range(calls):
            subprocess.run(argv, env=env, check=True, stdout=subprocess.DEVNULL)
        rates[tool] = calls / (time.perf_counter() - start)
    os.unlink(pristine)
    os.unlink(work)
    return rates


def growth(rows):
    """Per shape: the cost of one more MiB between the sizes, and at each
    size the cost against the ordinary file's, taken as multiples of the
    floor measured beside them (so that the load of the moment cancels
    out)."""
    ours = {(r["shape"], r["size_mib"]): r["median_s"] for r in rows
            if r["tool"] == "addline"}
    ratio = {(r["shape"], r["size_mib"]): r["ratio"] for r in rows
             if r["tool"] == "addline"}
    sizes = sorted({s for _, s in ours})
    result = []
    for shape in dict.fromkeys(r["shape"] for r in rows):
        entry = {"shape": shape, "steps": []}
        for a, b in zip(sizes, sizes[1:]):
            if (shape, a) in ours and (shape, b) in ours:
                entry["steps"].append(
                    (a, b, (ours[(shape, b)] - ours[(shape, a)]) / (b - a)))
        entry["vs_ordinary"] = [
            (size, ratio[(shape, size)] / ratio[("ordinary", size)])
            for size in sizes
            if (shape, size) in ratio and ("ordinary", size) in ratio]
        entry["above_file"] = max(
            (r["above_file_mib"] for r in rows
             if r["tool"] == "addline" and r["shape"] == shape), default=0.0)
        result.append(entry)
    return result


def markdown(rows, growth_rows, rates, machine):
    out = [f"Machine: {machine}. Seconds are medians of the runs; × floor is "
           "the median of each run over the floor's run beside it.", "",
           "× cat is the same against `cat FILE >/dev/null`, for the calls "
           "that change nothing (marked *).", "",
           "| shape | size | tool | median s | × floor | × cat | "
           "peak RSS MiB | over the file MiB |",
           "|---|---:|---|---:|---:|---:|---:|---:|"]
    for r in rows:
        star = " *" if r.get("changes_nothing") else ""
        out.append(f"| {r['shape']} | {r['size_mib']} MiB | {r['tool']}{star} | "
                   f"{r['median_s']:.3f} | {r['ratio']:.2f} | "
                   f"{r['cat_ratio']:.2f} | "
                   f"{r['peak_rss_mib']:.1f} | {r['above_file_mib']:+.1f} |")
    out += ["", "Growth of addline's cost with size (ms per extra MiB between "
            "two sizes; linear when the steps agree) and its cost against the "
            "ordinary file of the same size (its × floor over the ordinary "
            "file's), and its largest peak resident memory above the file's "
            "own size:", ""]
    first = growth_rows[0] if growth_rows else {"steps": [], "vs_ordinary": []}
    step_names = [f"{a}→{b} MiB" for a, b, _ in first["steps"]]
    vs_names = [f"× ordinary, {size} MiB" for size, _ in first["vs_ordinary"]]
    out.append("| shape | " + " | ".join(step_names + vs_names) +
               " | max over the file MiB |")
    out.append("|---|" + "---:|" * (len(step_names) + len(vs_names) + 1))
    for g in growth_rows:
        cells = [f"{1000 * v:.1f}" for _, _, v in g["steps"]]
        cells += [f"{v:.2f}" for _, v in g["vs_ordinary"]]
        cells.append(f"{g['above_file']:+.1f}")
        out.append(f"| {g['shape']} | " + " | ".join(cells) + " |")
    if rates:
        out += ["", "Small files: calls per second on a 4 KiB file, one "
                "process per call:", "",
                "| tool | calls/s | × floor's rate |", "|---|---:|---:|"]
        for tool, rate in rates.items():
            out.append(f"| {tool} | {rate:.0f} | {rate / rates['floor']:.2f} |")
    return "\n".join(out) + "\n"


def plot(rows, path):
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        print("matplotlib missing: no plot", file=sys.stderr)
        return False
    fig, (left, right) = plt.subplots(1, 2, figsize=(13, 5.5))
    shapes = list(dict.fromkeys(r["shape"] for r in rows))
    styles = ["-", "--", "-.", ":"]
    for index, shape in enumerate(shapes):
        mine = [r for r in rows if r["shape"] == shape and r["tool"] == "addline"]
        sizes = [r["size_mib"] for r in mine]
        style = styles[(index // 10) % len(styles)]
        left.plot(sizes, [r["median_s"] for r in mine], marker="o",
                  linestyle=style, label=shape)
        right.plot(sizes, [r["ratio"] for r in mine], marker="o",
                   linestyle=style, label=shape)
    floor = [r for r in rows if r["shape"] == "ordinary" and r["tool"] == "floor"]
    left.plot([r["size_mib"] for r in floor], [r["median_s"] for r in floor],
              "k--", linewidth=2, label="floor (read, write, fsync, rename)")
    for tool, style in (("sed -i", "c:"), ("ansible lineinfile", "m:"),
                        ("crudini --set", "y:")):
        theirs = [r for r in rows if r["shape"] == "ordinary" and
                  r["tool"] == tool]
        if theirs:
            left.plot([r["size_mib"] for r in theirs],
                      [r["median_s"] for r in theirs], style, linewidth=2,
                      label=f"{tool} (ordinary)")
    left.set_xscale("log", base=2)
    left.set_yscale("log")
    left.set_xlabel("file size (MiB)")
    left.set_ylabel("seconds per insertion (median)")
    left.set_title("addline per input shape, against the floor and other tools")
    left.grid(True, which="both", alpha=0.3)
    left.legend(fontsize=7)
    right.axhline(1.15, color="r", linestyle=":", label="1.15× floor")
    right.set_xscale("log", base=2)
    right.set_xlabel("file size (MiB)")
    right.set_ylabel("addline time / floor time")
    right.set_title("addline as a multiple of the floor")
    right.grid(True, which="both", alpha=0.3)
    right.legend(fontsize=7)
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    return True


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default="build/release",
                        help="the build directory (the release preset)")
    parser.add_argument("--sizes", default="1,8,64",
                        help="file sizes in MiB, comma-separated")
    parser.add_argument("--shapes", default="",
                        help="shapes to run, comma-separated (default: all)")
    parser.add_argument("--runs", type=int, default=7,
                        help="runs per tool, shape and size")
    parser.add_argument("--small-calls", type=int, default=300,
                        help="calls for the 4 KiB rate (0: skip)")
    parser.add_argument("--no-others", action="store_true",
                        help="skip sed, ansible and crudini")
    parser.add_argument("--out", default="build/bench-results",
                        help="directory for results.md, results.csv, perf.png")
    parser.add_argument("--work-dir", default=None,
                        help="where the shape files go (default: a temp dir)")
    args = parser.parse_args()

    tools = Tools(args.build)
    all_shapes = [line.split("\t")[0] for line in subprocess.run(
        [tools.shape, "--list"], check=True, capture_output=True,
        text=True).stdout.splitlines()]
    shapes = args.shapes.split(",") if args.shapes else all_shapes
    sizes = [int(s) for s in args.sizes.split(",")]
    os.makedirs(args.out, exist_ok=True)
    work_dir = tempfile.mkdtemp(prefix="addline-bench-", dir=args.work_dir)
    machine = (f"{os.cpu_count()} cores, "
               f"{os.sysconf('SC_PHYS_PAGES') * os.sysconf('SC_PAGE_SIZE') // (1 << 30)} GiB, "
               f"files in {work_dir}")
    print(f"{machine}; tools: " + ", ".join(
        name for name, path in tools.others.items() if path and
        not args.no_others), flush=True)
    try:
        rows = measure(tools, shapes, sizes, args.runs, work_dir,
                       not args.no_others)
        rates = small_file_rates(tools, args.small_calls, work_dir) \
            if args.small_calls > 0 else {}
    finally:
        shutil.rmtree(work_dir, ignore_errors=True)

    growth_rows = growth(rows)
    table = markdown(rows, growth_rows, rates, machine.split(", files")[0])
    print()
    print(table)
    with open(os.path.join(args.out, "results.md"), "w") as f:
        f.write(table)
    with open(os.path.join(args.out, "results.csv"), "w", newline="") as f:
        writer = csv.DictWriter(f, fieldnames=list(rows[0].keys()))
        writer.writeheader()
        writer.writerows(rows)
    if plot(rows, os.path.join(args.out, "perf.png")):
        print(f"plot: {os.path.join(args.out, 'perf.png')}")


if __name__ == "__main__":
    main()
