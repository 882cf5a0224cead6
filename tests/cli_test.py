#!/usr/bin/env python3
"""The addline tool end to end: dry run, remove, log and undo.

The tool is named by ADDLINE_TOOL; the registry stand-in lives in a fresh
directory per test.
"""
import json
import os
import shutil
import subprocess
import tempfile
import unittest

TOOL = os.environ.get("ADDLINE_TOOL", "addline")
EXAMPLE = (b"; Example configuration\r\n[General]\r\nname=demo\r\n; port=80\r\n"
           b"port=8080\r\n\r\n[Paths]\r\nbin=C:\\demo\\bin\r\n")
KEY = "Software\\Example"


class ToolTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="addline-cli-")
        self.addCleanup(shutil.rmtree, self.dir)
        self.registry = os.path.join(self.dir, "registry")
        self.key_dir = os.path.join(self.registry, "HKEY_LOCAL_MACHINE",
                                    "Software", "Example")
        os.makedirs(self.key_dir)
        self.ini = self.path("example.ini", EXAMPLE)

    def path(self, name, content=None):
        path = os.path.join(self.dir, name)
        if content is not None:
            with open(path, "wb") as f:
                f.write(content)
        return path

    def read(self, path):
        with open(path, "rb") as f:
            return f.read()

    def run_tool(self, *args):
        env = dict(os.environ, ADDLINE_REGISTRY_ROOT=self.registry)
        return subprocess.run([TOOL, *args], capture_output=True, env=env)

    def log_args(self, value="Log"):
        return ["--log-key", KEY, "--log-value", value]

    def test_dry_run_prints_the_insertion_and_changes_nothing(self):
        args = ["-b", "[General]", "-e", "[", "-a", "port=", "-A", "-c", ";"]
        dry = self.run_tool("insert", "--dry-run", *args, self.ini, "port2=1")
        diff = self.run_tool("insert", "-n", "--diff", *args, self.ini,
                             "port2=1")
        self.assertEqual(self.read(self.ini), EXAMPLE)
        self.assertFalse(os.path.exists(self.ini + ".temp"))
        real = self.path("real.ini", EXAMPLE)
        inserted = self.run_tool("insert", *args, real, "port2=1")
        self.assertEqual((dry.returncode, diff.returncode, inserted.returncode),
                         (0, 0, 0), dry.stderr + diff.stderr)
        self.assertEqual(dry.stdout, self.read(real))
        if shutil.which("diff"):
            expected = subprocess.run(
                ["diff", "-u", "--label", self.ini, "--label", self.ini,
                 self.path("old.ini", EXAMPLE), real],
                capture_output=True).stdout
            self.assertEqual(diff.stdout, expected)
        # A failed placement is reported as the insertion reports it.
        missing = self.run_tool("insert", "-n", "-b", "[None]", self.ini, "x")
        self.assertEqual(missing.returncode, 4)
        self.assertIn(b"[None]", missing.stderr)

    def test_remove_takes_back_an_insertion(self):
        args = ["-b", "[General]", "-e", "[", "-c", ";"]
        self.assertEqual(
            self.run_tool("insert", *args, "-A", self.ini, "k=v").returncode, 0)
        self.assertNotEqual(self.read(self.ini), EXAMPLE)
        removed = self.run_tool("remove", *args, self.ini, "k=v")
        self.assertEqual(removed.returncode, 0, removed.stderr)
        self.assertEqual(self.read(self.ini), EXAMPLE)
        again = self.run_tool("remove", *args, self.ini, "k=v")
        self.assertEqual(again.returncode, 7)
        self.assertEqual(again.stderr.count(b"\n"), 1)
        self.assertIn(b"k=v", again.stderr)

    def test_log_decodes_what_the_library_wrote(self):
        first = self.run_tool("insert", "-b", "[Paths]", "-c", ";",
                              *self.log_args(), self.ini, "lib=C:\\lib")
        second = self.run_tool("insert", "-x", *self.log_args(), self.ini,
                               "t=\\xe4\\t1")
        self.assertEqual((first.returncode, second.returncode), (0, 0),
                         first.stderr + second.stderr)
        listed = self.run_tool("log", *self.log_args(), "--json")
        self.assertEqual(listed.returncode, 0, listed.stderr)
        records = json.loads(listed.stdout)
        common = {"confFile": self.ini, "sectionEnd": ""}
        self.assertEqual(records, [
            dict(common, record=1, offset=0, line="lib=C:\\lib",
                 sectionBegin="[Paths]", commentMarker=";"),
            dict(common, record=2, offset=records[1]["offset"],
                 line="t=\u00e4\t1", sectionBegin="", commentMarker=""),
        ])
        self.assertEqual(records[1]["offset"],
                         20 + len(self.ini) + len("lib=C:\\lib") + 8)
        table = self.run_tool("log", *self.log_args()).stdout.decode()
        lines = table.splitlines()
        self.assertEqual(lines[0].split(), ["#", "FILE", "LINE", "SECTION",
                                            "BEGIN", "SECTION", "END",
                                            "COMMENT"])
        self.assertEqual(lines[1].split(),
                         ["1", self.ini, "lib=C:\\lib", "[Paths]", ";"])
        self.assertEqual(lines[2].split(), ["2", self.ini, "t=\\xe4\\t1"])

    def test_log_reports_damaged_and_missing_values(self):
        self.run_tool("insert", *self.log_args(), self.ini, "a=1")
        value = os.path.join(self.key_dir, "Log")
        good = self.read(value)
        with open(value, "ab") as f:
            f.write(b"\x01\x00\x00\x00x\x09\x00\x00\x00y")
        damaged = self.run_tool("log", *self.log_args(), "--json")
        self.assertEqual(damaged.returncode, 8)
        self.assertEqual(len(json.loads(damaged.stdout)), 1)
        offset = len(good) - 4
        self.assertIn(b"at offset %d, record 2 (line)" % (offset + 5),
                      damaged.stderr)
        self.assertEqual(damaged.stderr.count(b"\n"), 1)
        with open(value, "wb") as f:
            f.write(b"\x01\x00\x00\x00" + good[4:])
        self.assertEqual(self.run_tool("log", *self.log_args()).returncode, 8)
        missing = self.run_tool("log", *self.log_args("None"))
        self.assertEqual(missing.returncode, 6)
        self.assertIn(b"None", missing.stderr)

    def test_undo_removes_every_logged_line(self):
        other = self.path("other.ini", b"")
        for args in (["-b", "[General]", "-c", ";", self.ini, "a=1"],
                     [other, "b=2"],
                     ["-A", "-a", "bin=", self.ini, "c=3"]):
            result = self.run_tool("insert", *self.log_args(), *args)
            self.assertEqual(result.returncode, 0, result.stderr)
        undone = self.run_tool("undo", *self.log_args())
        self.assertEqual(undone.returncode, 0, undone.stderr)
        self.assertEqual(self.read(self.ini), EXAMPLE)
        self.assertEqual(self.read(other), b"")
        self.assertEqual(
            json.loads(self.run_tool("log", *self.log_args(), "--json").stdout),
            [])
        # A line taken out by hand: the other records are undone, its record
        # stays and is reported.
        for line in ("d=4", "e=5"):
            self.run_tool("insert", *self.log_args(), self.ini, line)
        self.run_tool("remove", self.ini, "e=5")
        partly = self.run_tool("undo", *self.log_args())
        self.assertEqual(partly.returncode, 7)
        self.assertEqual(partly.stderr.count(b"\n"), 1)
        self.assertIn(b"record 2 of 2", partly.stderr)
        self.assertEqual(self.read(self.ini), EXAMPLE)
        kept = json.loads(self.run_tool("log", *self.log_args(),
                                        "--json").stdout)
        self.assertEqual([r["line"] for r in kept], ["e=5"])

    def test_usage_errors(self):
        for args in (["insert", "--diff", self.ini, "x"],
                     ["remove", "-a", "x", self.ini, "x"],
                     ["remove", self.ini],
                     ["undo"],
                     ["undo", "--log-key", KEY],
                     ["log", *self.log_args(), "extra"],
                     ["log", *self.log_args(), "--diff"],
                     ["frobnicate"]):
            with self.subTest(args=args):
                result = self.run_tool(*args)
                self.assertEqual(result.returncode, 64, result.stderr)
                self.assertTrue(result.stderr.startswith(b"addline: "))
        self.assertEqual(self.read(self.ini), EXAMPLE)


if __name__ == "__main__":
    unittest.main(verbosity=2)
