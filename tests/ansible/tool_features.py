"""What an addline tool can do, found by asking it: the commands and options
that its --help lists, and the behaviour of a few calls on a scratch file.

The collection's module uses the tool's whole interface; the tests of what a
tool lacks are skipped with the name of the missing feature, so that they
run as soon as the tool has it.
"""
import json
import os
import re
import subprocess
import tempfile

# Features that --help shows: the feature's name, and the pattern that its
# line in --help matches.
HELPED = {
    "set": r"^\s+set\s",
    "validate": r"--validate\b",
    "ini": r"--ini\b",
    "regex": r"--regex\b",
    "remove-all": r"--all\b",
    "mode": r"--mode\b",
    "in-place": r"--in-place\b",
    "backup-control": r"--backup\[=CONTROL\]",
}


def _json(stdout):
    try:
        value = json.loads(stdout)
    except ValueError:
        return {}
    return value if isinstance(value, dict) else {}


def probe(tool):
    """The set of feature names that TOOL has."""
    helped = subprocess.run([tool, "--help"], capture_output=True, text=True).stdout
    found = {name for name, pattern in HELPED.items()
             if re.search(pattern, helped, re.M)}
    with tempfile.TemporaryDirectory(prefix="addline-probe-") as scratch:
        path = os.path.join(scratch, "probe.conf")
        with open(path, "w") as f:
            f.write("a=1\n")

        def call(*args):
            return subprocess.run([tool, *args], capture_output=True, text=True)

        # Check mode: a dry run that reports as JSON whether it would change.
        dry = call("insert", "-n", "--json", path, "b=2")
        if dry.returncode == 0 and _json(dry.stdout).get("dryRun") is True:
            found.add("check")
        # The diff of a real change in its JSON object.
        real = call("insert", "--json", "--diff", path, "b=2")
        outcome = _json(real.stdout)
        if real.returncode == 0 and "@@" in outcome.get("diff", ""):
            found.add("json-diff")
        # The line number and the message of every object.
        real = call("insert", "--json", path, "c=3")
        outcome = _json(real.stdout)
        if "line" in outcome and "message" in outcome:
            found.add("json-line")
        # A removal of a line that is not there changes nothing and succeeds.
        gone = call("remove", "--json", path, "missing=1")
        if gone.returncode == 0:
            found.add("remove-no-change")
    return found


def missing(needed, found):
    """The skip reason for a test that needs NEEDED, or None when FOUND has
    all of it."""
    lacking = sorted(set(needed) - set(found))
    if not lacking:
        return None
    return "the addline tool lacks " + ", ".join(lacking)
