"""The tool end to end: set, remove and --all, -E's patterns and --ini's
sections, what their records hold and how undo takes each back."""
import json
import os
import subprocess

from cli import debian_files as debian
from cli.tool_case import ToolTest


class SetRemoveTest(ToolTest):
    def test_set(self):
        # name, the file, the arguments before FILE and LINE (LINE is
        # "k=9"), the file afterwards, the JSON line and whether it replaced.
        cases = [
            ("the first live line", b"#k=0\nk=1\nk=2\n",
             ["-c", "#", "-a", "k="], b"#k=0\nk=9\nk=2\n", 2, True),
            ("the last one with -A", b"#k=0\nk=1\nk=2\n",
             ["-c", "#", "-A", "-a", "k="], b"#k=0\nk=1\nk=9\n", 3, True),
            ("a line with a comment behind its value", b"k=1 # old\nx=1\n",
             ["-c", "#", "-a", "k="], b"k=9\nx=1\n", 1, True),
            ("only commented: in front of the section", b"a=1\n#k=1\n",
             ["-c", "#", "-a", "k="], b"k=9\na=1\n#k=1\n", 1, False),
            ("only commented, -A: at its end", b"a=1\n#k=1\n",
             ["-c", "#", "-A", "-a", "k="], b"a=1\n#k=1\nk=9\n", 3, False),
            ("inside a section", b"[a]\nk=1\n[b]\nk=1\n",
             ["--ini", "b", "-a", "k="], b"[a]\nk=1\n[b]\nk=9\n", 4, True),
            # A Windows value ending in a backslash continues nothing; an
            # indented line behind one, as systemd has them, continues it.
            ("a section behind a value ending in a backslash",
             b"[p]\r\nb=C:\\x\\\r\n[b]\r\nk=1\r\n",
             ["--ini", "p", "-A", "-a", "k="],
             b"[p]\r\nb=C:\\x\\\r\nk=9\r\n[b]\r\nk=1\r\n", 3, False),
            ("a section behind an indented continuation",
             b"[p]\nE=sh -c \\\n  [ -w x ] && y\nk=1\n",
             ["--ini", "p", "-a", "k="],
             b"[p]\nE=sh -c \\\n  [ -w x ] && y\nk=9\n", 4, True),
            ("a pattern within the live part",
             b"x=1 # k=2\n  k = 1\nk=3\n",
             ["-c", "#", "-E", "-a", r"^\s*k\s*="], b"x=1 # k=2\nk=9\nk=3\n",
             2, True),
            ("a pattern at the line's start", b"xk=1\nk=2\n",
             ["--at-line-start", "-E", "-a", "k="], b"xk=1\nk=9\n", 2, True),
            ("a pattern that folds case", b"K=1\n",
             ["-i", "-E", "-a", "^k="], b"k=9\n", 1, True),
            ("--once with a copy elsewhere", b"k=9\n[b]\nk=1\n",
             ["--once", "-a", "k="], b"k=9\n[b]\nk=1\n", 1, False),
            # Behind the last line break there is no line for a pattern
            # that matches an empty one.
            ("a pattern for empty lines, none there", b"#c\nk=1\n",
             ["--once", "-c", "#", "-E", "-a", "^$"], b"k=9\n#c\nk=1\n", 1,
             False),
            ("the last empty line with -A", b"a\n\nb\n",
             ["--once", "-A", "-E", "-a", "^$"], b"a\nk=9\nb\n", 2, True),
        ]
        for name, content, args, after, line, replaced in cases:
            with self.subTest(name):
                f = self.path("f.conf", content)
                result = self.run_tool("set", "--json", *args, f, "k=9")
                self.assertEqual(result.returncode, 0, result.stderr)
                done = json.loads(result.stdout)
                self.assertEqual(self.read(f), after)
                self.assertEqual(done["line"], line)
                self.assertEqual(done["changed"], after != content)
                if after != content:
                    self.assertTrue(done["message"].startswith(
                        "replaced" if replaced else "inserted"), done)
                again = self.run_tool("set", "--json", *args, f, "k=9")
                self.assertEqual(again.returncode, 0, again.stderr)
                self.assertFalse(json.loads(again.stdout)["changed"])
                self.assertEqual(self.read(f), after)

    def test_remove_all_and_its_records(self):
        php = self.path("php.ini", debian.PHP_INI.replace(
            b";extension=curl\n",
            b";extension=curl\nextension=mbstring\n\nextension=mbstring\n"))
        before = self.read(php)
        result = self.run_tool("remove", "--all", "--json", "--ini", "PHP",
                               *self.log_args(), php, "extension=mbstring")
        self.assertEqual(result.returncode, 0, result.stderr)
        done = json.loads(result.stdout)
        numbers = [i + 1 for i, l in enumerate(before.split(b"\n"))
                   if l == b"extension=mbstring"]
        self.assertEqual((done["lines"], done["line"]),
                         (numbers, numbers[0]))
        self.assertEqual(done["message"],
                         "removed lines %d, %d and %d" % tuple(numbers))
        self.assertNotIn(b"\nextension=mbstring\n", self.read(php))
        # One record a line, the last line's first, each naming the line it
        # stood behind and which of the section's lines of that text it is:
        # blank lines are many.
        records = self.log_records()
        self.assertEqual([r["kind"] for r in records], ["removed"] * 3)
        self.assertEqual(
            [(r["anchor"], r["anchorOrdinal"], r["flags"] & 0xC0)
             for r in records],
            [("extension=mbstring", 2, 0xC0), ("", 5, 0xC0),
             (";extension=curl", 1, 0xC0)])
        # Gone already: nothing changes, nothing is recorded.
        again = self.run_tool("remove", "--all", "--ini", "PHP",
                              *self.log_args(), php, "extension=mbstring")
        self.assertEqual((again.returncode, again.stderr), (0, b""))
        self.assertEqual(len(self.log_records()), 3)
        undone = self.run_tool("undo", *self.log_args())
        self.assertEqual(undone.returncode, 0, undone.stderr)
        self.assertEqual(self.read(php), before)

    def test_undo_takes_back_set_remove_and_insert_in_their_places(self):
        # The user's own copies of the line stand in the same section, in
        # front of and behind ours; undo leaves them.
        sshd = self.path("sshd_config", debian.SSHD_CONFIG.replace(
            b"UsePAM yes\n", b"UsePAM yes\nX11Forwarding yes\n"))
        before = self.read(sshd)
        steps = [
            ["set", "--at-line-start", "-c", "#", "-a", "X11Forwarding",
             sshd, "X11Forwarding no"],
            ["set", "-E", "--at-line-start", "-c", "#", "-a", r"^Port\s",
             sshd, "Port 2222"],
            ["insert", "-a", "UsePAM", "-A", sshd, "UsePAM yes"],
            ["remove", "--all", sshd, "PrintMotd no"],
            ["insert", "-A", sshd, "X11Forwarding yes"],
        ]
        for step in steps:
            result = self.run_tool(*step[:1], *self.log_args(), *step[1:])
            self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual([r["kind"] for r in self.log_records()],
                         ["replaced", "inserted", "inserted", "removed",
                          "inserted"])
        changed = self.read(sshd)
        self.assertEqual(changed.count(b"UsePAM yes\n"), 2)
        undone = self.run_tool("undo", *self.log_args(), "--json")
        self.assertEqual(undone.returncode, 0, undone.stderr)
        self.assertEqual(json.loads(undone.stdout)["undone"], 5)
        self.assertEqual(self.read(sshd), before)

    def test_undo_of_a_removal_that_left_no_line_break(self):
        # A CR LF file without a final line break, as Notepad writes it:
        # once its last lines are gone, no line break is left to copy, and
        # undo puts them back with the file's CR LF all the same.
        cases = [
            ("behind a header", b"[s]\r\nk=1", ["--ini", "s"], "k=1"),
            ("every copy", b"a\r\nx\r\nx", ["--all"], "x"),
            ("the only line", b"x\r\n", [], "x"),
            ("an LF file", b"a\nx", [], "x"),
        ]
        for name, content, args, line in cases:
            with self.subTest(name):
                f = self.path("f.ini", content)
                removed = self.run_tool("remove", *self.log_args(name), *args,
                                        f, line)
                self.assertEqual(removed.returncode, 0, removed.stderr)
                self.assertNotIn(b"\n", self.read(f))
                undone = self.run_tool("undo", *self.log_args(name))
                self.assertEqual(undone.returncode, 0, undone.stderr)
                self.assertEqual(self.read(f), content)

    def test_a_removal_next_to_a_line_with_a_nul_byte(self):
        # A record cannot hold a NUL byte, so the line next to the one taken
        # out could not be named and its undo would fail for good: with a
        # change log the removal is refused and nothing is written; without
        # one it goes ahead.
        content = b"x\n\0x\nx\n"
        f = self.path("f.conf", content)
        logged = self.run_tool("remove", "--all", *self.log_args(), f, "x")
        self.assertEqual(logged.returncode, 1, logged.stderr)
        self.assertIn(b"NUL byte", logged.stderr)
        self.assertEqual(self.read(f), content)
        self.assertEqual(self.key_entries(), [])
        plain = self.run_tool("remove", "--all", f, "x")
        self.assertEqual(plain.returncode, 0, plain.stderr)
        self.assertEqual(self.read(f), b"\0x\n")

    def test_a_pattern_that_is_no_pattern(self):
        f = self.path("f.conf", b"a=1\n")
        for args, pattern in ((["-E", "-a", "k=("], "missing \\)"),
                              (["-E", "-a", "(a)\\1"], "invalid escape"),
                              (["-E", "-a", "(a{1000}){1000}"],
                               "invalid repetition size"),
                              (["-E", "-A"], "set needs -a ANCHOR")):
            with self.subTest(args=args):
                result = self.run_tool("set", *args, "--json", f, "k=1")
                self.assertEqual(result.returncode, 64, result.stderr)
                self.assertRegex(result.stderr.decode(), pattern)
                self.assertEqual(result.stdout, b"")
        self.assertEqual(self.read(f), b"a=1\n")

    def test_a_hostile_pattern_on_long_lines_ends(self):
        # RE2 matches in time linear in the line for any pattern; a
        # backtracking engine would not end on these in a lifetime. The
        # timeout only guards the suite against a hang.
        line = b"a" * (2 << 20)
        f = self.path("long.conf", line + b"\n" + line + b"!\n")
        for pattern in ("(a+)+$", "(a|aa)*c", "(a*)*(a*)*b"):
            with self.subTest(pattern=pattern):
                run = subprocess.run(
                    [self.tool_path(), "insert", "--json", "-E", "-a",
                     pattern, "-A", f, "n=1"], capture_output=True,
                    timeout=120)
                self.assertEqual(run.returncode, 0, run.stderr)
                # (a+)+$ holds on the first line only; the others nowhere,
                # and the line goes to the end.
                self.assertEqual(json.loads(run.stdout)["line"],
                                 2 if pattern == "(a+)+$" else 3)
                self.path("long.conf", line + b"\n" + line + b"!\n")

    def test_ini_sections_of_a_systemd_unit(self):
        unit = self.path("app.service", debian.SYSTEMD_UNIT)
        # -e '[' ends [Service] at the continuation line that starts with
        # '[': the line would split the command in two.
        split = self.run_tool("insert", "-n", "-b", "[Service]", "-e", "[",
                              "--end-optional", "-A", unit, "User=app")
        self.assertIn(b"echo ready'\n", split.stdout)
        self.assertIn(b"\\\nUser=app\n  [ -w", split.stdout)
        ini = self.run_tool("insert", "--ini", "service", "-A",
                            *self.log_args(), unit, "User=app")
        self.assertEqual(ini.returncode, 0, ini.stderr)
        # The section runs up to the header line, its blank line included.
        self.assertIn(b"# Restart=on-failure\n\nUser=app\n[Install]",
                      self.read(unit))
        status, messages = debian.systemd_verify(self, unit)
        self.assertEqual(status, 0, messages)
        [record] = self.log_records()
        self.assertEqual((record["sectionBegin"], record["flags"] & 0x40),
                         ("service", 0x40))
        self.assertEqual(record["moreCommentMarkers"], ["#"])
        undone = self.run_tool("undo", *self.log_args())
        self.assertEqual(undone.returncode, 0, undone.stderr)
        self.assertEqual(self.read(unit), debian.SYSTEMD_UNIT)
