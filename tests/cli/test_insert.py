"""The tool end to end: insert: exit statuses, messages, matching choices, encodings, dry runs and the file steps (links, --create, --backup, waiting)."""
import json
import os
import shutil
import stat
import subprocess
import sys
import time
import unittest

from cli.tool_case import EXAMPLE, HOLDER, KEY, TOOL, ToolTest


class InsertTest(ToolTest):
    def test_exit_statuses_and_messages(self):
        # name, file content (None: no file), arguments (FILE stands for the
        # file), status, stderr pattern (None: empty), content afterwards
        # (None: unchanged).
        cases = [
            ("after the last live anchor", b"[s]\r\nk=1\r\n;k=2\r\n[t]\r\n",
             ["insert", "-b", "[s]", "-e", "[t]", "-a", "k=", "-A", "-c", ";",
              "FILE", "n=1"], 0, None,
             b"[s]\r\nk=1\r\nn=1\r\n;k=2\r\n[t]\r\n"),
            ("combined short options and --opt=value", b"a=1\r\nk=2\r\n",
             ["insert", "-Axa", "k\\x3d", "--comment=;", "FILE", "n=\\t1"],
             0, None, b"a=1\r\nk=2\r\nn=\t1\r\n"),
            ("escapes in LINE and markers", b"a=1\r\n",
             ["insert", "-x", "--comment=\\x3b", "FILE", "x\\ty\\\\z"], 0,
             None, b"x\ty\\z\r\na=1\r\n"),
            ("a LINE that looks like an option after --", b"a=1\r\n",
             ["insert", "FILE", "--", "-n=1"], 0, None, b"-n=1\r\na=1\r\n"),
            ("missing file", None, ["insert", "FILE", "x"], 2,
             r"cannot read .*f\.ini: No such file", None),
            ("section begin missing", b"a=1\r\n",
             ["insert", "-b", "[nope]", "FILE", "x"], 4,
             r"section begin '\[nope\]' not found", None),
            ("section end missing", b"a=1\r\n",
             ["insert", "-e", "[nope]", "FILE", "x"], 5,
             r"section end '\[nope\]' not found", None),
            ("empty LINE", b"a=1\r\n", ["insert", "FILE", ""], 1,
             "must not be empty", None),
            ("remove of a line that is not there", b"a=1\r\n",
             ["remove", "FILE", "b=2"], 0, None, None),
            ("remove of a line with a line break", b"a=1\r\n",
             ["remove", "-x", "FILE", "a=1\\r\\n"], 1,
             "holds a line break", None),
            ("usage: set without an anchor", b"a=1\r\n",
             ["set", "FILE", "a=2"], 64, "set needs -a ANCHOR", None),
            ("usage: --ini with -b", b"a=1\r\n",
             ["insert", "--ini", "s", "-b", "[s]", "FILE", "a=2"], 64,
             "does not go with -b", None),
            ("usage: --all for insert", b"a=1\r\n",
             ["insert", "--all", "FILE", "a=2"], 64, "unknown option --all",
             None),
            ("usage: --validate without %s", b"a=1\r\n",
             ["insert", "--validate", "visudo -c", "FILE", "a=2"], 64,
             "needs %s", None),
            ("usage: --validate with an open quote", b"a=1\r\n",
             ["insert", "--validate", "sh -c 'true %s", "FILE", "a=2"], 64,
             "quotes closed", None),
            ("usage: a backup suffix with a slash", b"a=1\r\n",
             ["insert", "-S", "/../passwd", "FILE", "a=2"], 64,
             "no directory separator", None),
            ("usage: operands", b"a=1\r\n", ["insert", "FILE"], 64,
             "insert takes FILE and LINE", None),
            ("usage: unknown option", b"a=1\r\n",
             ["insert", "--bogus", "FILE", "x"], 64, "unknown option --bogus",
             None),
            ("usage: an option of insert given to remove", b"a=1\r\n",
             ["remove", "-a", "x", "FILE", "x"], 64, "unknown option -a",
             None),
            ("usage: a value missing", b"a=1\r\n", ["insert", "FILE", "x",
                                                    "-b"], 64,
             "option -b needs a value", None),
            ("usage: NUL escape", b"a=1\r\n", ["insert", "-x", "FILE",
                                               "a\\x00"], 64, "bad escape",
             None),
            ("usage: --diff without --dry-run or --json", b"a=1\r\n",
             ["insert", "--diff", "FILE", "x"], 64,
             "--diff needs --dry-run or --json", None),
            ("usage: --eol value", b"a=1\r\n",
             ["insert", "--eol", "cr", "FILE", "x"], 64, "auto, crlf or lf",
             None),
            ("usage: --wait value", b"a=1\r\n",
             ["insert", "--wait", "soon", "FILE", "x"], 64, "--wait takes",
             None),
            # Plain decimal seconds only: no hexadecimal, blanks or exponents.
            *[("usage: --wait " + repr(value), b"a=1\r\n",
               ["insert", "--wait", value, "FILE", "x"], 64,
               "--wait takes a plain decimal", None)
              for value in ("0x10", " 5", "1e-400", "-1", "86401", "")],
            ("usage: empty backup suffix", b"a=1\r\n",
             ["insert", "--backup=", "FILE", "x"], 64, "SUFFIX", None),
        ]
        # An empty key or value name would quietly log nothing.
        for command, operands in (("insert", ["FILE", "x"]), ("undo", []),
                                  ("log", [])):
            for given, pattern in (
                    (["--log-key=", "--log-value", "Log"],
                     "--log-key needs a KEY that is not empty"),
                    (["--log-key", KEY, "--log-value", ""],
                     "--log-value needs a NAME that is not empty")):
                cases.append(("usage: %s empty %s" % (command, pattern[:11]),
                              b"a=1\r\n", [command, *given, *operands], 64,
                              pattern, None))
        # --log-key without --log-value, and the reverse, for every command
        # that names a change log.
        for command, operands in (("insert", ["FILE", "x"]), ("undo", []),
                                  ("log", [])):
            for given in (["--log-key", KEY], ["--log-value", "Log"]):
                cases.append(("usage: %s %s alone" % (command, given[0]),
                              b"a=1\r\n", [command, *given, *operands], 64,
                              "--log-key and --log-value go together", None))
        for name, content, args, status, pattern, after in cases:
            with self.subTest(name):
                f = os.path.join(self.dir, "f.ini")
                if os.path.exists(f):
                    os.unlink(f)
                if content is not None:
                    self.path("f.ini", content)
                result = self.run_tool(*[f if a == "FILE" else a
                                         for a in args])
                self.assertEqual(result.returncode, status, result.stderr)
                if pattern is None:
                    self.assertEqual(result.stderr, b"")
                else:
                    self.assertRegex(result.stderr.decode(), "^addline: ")
                    self.assertRegex(result.stderr.decode(), pattern)
                if content is None:
                    self.assertFalse(os.path.exists(f))
                else:
                    self.assertEqual(self.read(f),
                                     content if after is None else after)
                self.assertEqual(self.key_entries(), [])

    def test_help_and_version(self):
        for args in (["--help"], ["insert", "--help"], ["remove", "-h"],
                     ["undo", "--help"], ["log", "-h"]):
            with self.subTest(args=args):
                result = self.run_tool(*args)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertTrue(result.stdout.startswith(b"usage: addline"))
        version = self.run_tool("--version")
        self.assertRegex(version.stdout.decode(),
                         r"^addline \d+\.\d+\.\d+\nCopyright .*\nLicense MIT")
        self.assertEqual(self.run_tool().returncode, 64)
        self.assertEqual(self.run_tool("frobnicate").returncode, 64)

    def test_a_file_in_use(self):
        holder = self.hold(self.ini)
        busy = self.run_tool("insert", self.ini, "x=1")
        self.assertEqual(busy.returncode, 2)
        self.assertIn(b"in use by another program", busy.stderr)
        short = self.run_tool("insert", "--wait", "0.2", self.ini, "x=1")
        self.assertEqual(short.returncode, 2)
        self.assertEqual(self.read(self.ini), EXAMPLE)
        # A wait that outlasts the other program goes through once it lets
        # go.
        waiting = subprocess.Popen(
            [TOOL, "insert", "--wait", "60", self.ini, "x=1"],
            env=dict(os.environ, ADDLINE_REGISTRY_ROOT=self.registry),
            stderr=subprocess.PIPE)
        time.sleep(0.5)
        self.assertIsNone(waiting.poll(), "gave up while the file was held")
        self.assertEqual(self.read(self.ini), EXAMPLE)
        holder.stdin.close()
        _, stderr = waiting.communicate()
        self.assertEqual(waiting.returncode, 0, stderr)
        self.assertEqual(self.read(self.ini), b"x=1\r\n" + EXAMPLE)

    def test_dry_run_prints_the_change_and_changes_nothing(self):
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
        # remove previews its change the same way.
        removal = self.run_tool("remove", "-n", "--diff", "-b", "[General]",
                                "-e", "[", "-c", ";", real, "port2=1")
        self.assertEqual(removal.returncode, 0, removal.stderr)
        self.assertIn(b"\n-port2=1\r\n", removal.stdout)
        if shutil.which("diff"):
            expected = subprocess.run(
                ["diff", "-u", "--label", real, "--label", real, real,
                 self.path("old.ini")], capture_output=True).stdout
            self.assertEqual(removal.stdout, expected)
        self.assertEqual(
            self.run_tool("remove", "-n", "-c", ";", real, "port2=1").stdout,
            EXAMPLE)
        # A line that is not there is taken out already: the preview is the
        # file as it is, as insert --once's is, never an empty file.
        absent = self.run_tool("remove", "-n", "--all", self.ini, "port2=1")
        self.assertEqual((absent.returncode, absent.stdout), (0, EXAMPLE))
        self.assertEqual(self.read(real), dry.stdout)
        # A failed placement is reported as the insertion reports it.
        missing = self.run_tool("insert", "-n", "-b", "[None]", self.ini, "x")
        self.assertEqual(missing.returncode, 4)
        self.assertIn(b"[None]", missing.stderr)

    def test_dry_run_diff_of_a_utf16_file_is_text(self):
        # As PowerShell 5 writes it. Cut at its LF bytes, the UTF-16 text
        # would be split inside its units; the diff shows it in the locale's
        # codeset, while -n alone prints the new file's own bytes.
        f = self.path("ps.ini", b"\xff\xfe" + "[G]\r\nk=Z\u00fcrich\r\n"
                      .encode("utf-16-le"))
        for locale in ("C.UTF-8", "C"):  # C: ASCII, so UTF-8 instead
            with self.subTest(locale):
                diff = self.run_tool("insert", "-n", "--diff", "-b", "[G]", f,
                                     "n=1", env={"LC_ALL": locale})
                self.assertEqual(diff.returncode, 0, diff.stderr)
                self.assertEqual(diff.stdout, (
                    f"--- {f}\n+++ {f}\n@@ -1,2 +1,3 @@\n [G]\r\n+n=1\r\n"
                    " k=Z\u00fcrich\r\n").encode("utf-8"))
        dry = self.run_tool("insert", "-n", "-b", "[G]", f, "n=1")
        self.assertEqual(dry.stdout, b"\xff\xfe" + "[G]\r\nn=1\r\nk=Z\u00fcrich"
                         "\r\n".encode("utf-16-le"))

    def test_marked_file_gets_the_line_in_its_encoding(self):
        # As Notepad writes it: UTF-8 with a mark. The line comes from a
        # Latin-1 locale and goes in as UTF-8, behind the mark.
        marked = os.path.join(self.dir, "notepad.ini")
        with open(marked, "wb") as f:
            f.write(b"\xef\xbb\xbf[General]\r\nkey=1\r\n")
        done = self.run_tool("insert", "--json", "-b", "[General]", marked,
                             "city=Z\xfcrich".encode("latin-1"),
                             env={"LC_ALL": "C.ISO-8859-1"})
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(json.loads(done.stdout)["encoding"], "UTF-8")
        self.assertEqual(self.read(marked),
                         b"\xef\xbb\xbf[General]\r\ncity=Z\xc3\xbcrich\r\n"
                         b"key=1\r\n")
        # The same byte from a UTF-8 locale is no text there: nothing is
        # written, and the message names the argument and the encoding.
        refused = self.run_tool("insert", marked,
                                "town=Z\xfcrich".encode("latin-1"),
                                env={"LC_ALL": "C.UTF-8"})
        self.assertEqual(refused.returncode, 1)
        self.assertIn(b"the line 'town=Z\\xfcrich' cannot be written in "
                      b"UTF-8", refused.stderr)
        self.assertIn(b"nothing was written", refused.stderr)
        self.assertEqual(self.read(marked),
                         b"\xef\xbb\xbf[General]\r\ncity=Z\xc3\xbcrich\r\n"
                         b"key=1\r\n")
        unknown = self.run_tool("insert", "--encoding", "latin1", marked, "a")
        self.assertEqual(unknown.returncode, 64)

    def test_json_outcomes(self):
        # name, arguments (FILE relative), exit status, the members beside
        # command, file, encoding and dryRun; in this order on one file,
        # whose line 8 is the first of [Paths].
        cases = [
            ("an insertion", ["insert", "-b", "[Paths]", "a=1"], 0,
             {"changed": True, "result": 0, "message": "inserted line 8",
              "line": 8}),
            ("a failed insertion", ["insert", "-b", "[None]", "a=1"], 4,
             {"changed": False, "result": 4,
              "message": "section begin '[None]' not found in " + self.ini}),
            ("an insertion already there",
             ["insert", "--once", "-b", "[Paths]", "a=1"], 0,
             {"changed": False, "result": 0, "line": 8, "message":
              "no change: line 8 of the section holds the line already"}),
            ("a replacement", ["set", "-b", "[Paths]", "-a", "a=", "a=2"], 0,
             {"changed": True, "result": 0, "message": "replaced line 8",
              "line": 8}),
            ("a replacement already made",
             ["set", "-b", "[Paths]", "-a", "a=", "a=2"], 0,
             {"changed": False, "result": 0, "line": 8,
              "message": "no change: line 8 is the line already"}),
            ("a removal", ["remove", "-b", "[Paths]", "a=2"], 0,
             {"changed": True, "result": 0, "message": "removed line 8",
              "line": 8}),
            ("a removal of a line that is gone", ["remove", "a=2"], 0,
             {"changed": False, "result": 0, "message":
              "no change: no whole line of the section is the line"}),
            ("an empty LINE", ["insert", ""], 1,
             {"changed": False, "result": 1,
              "message": "FILE and LINE must not be empty"}),
        ]
        # The file has no byte-order mark: its encoding is the locale's. An
        # empty LINE is refused before the file is read, so it names none.
        for name, args, status, expected in cases:
            with self.subTest(name):
                result = self.run_tool(*args[:-1], "--json", "example.ini",
                                       args[-1], cwd=self.dir,
                                       env={"LC_ALL": "C.UTF-8"})
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertEqual(result.stdout.count(b"\n"), 1)
                read = {} if args[-1] == "" else {"encoding": "UTF-8"}
                self.assertEqual(json.loads(result.stdout),
                                 dict(expected, command=args[0],
                                      file=self.ini, dryRun=False, **read))
                # The message is the one stderr got.
                if status != 0:
                    self.assertEqual(result.stderr.decode(),
                                     "addline: %s\n" % expected["message"])
        self.assertEqual(self.read(self.ini), EXAMPLE)

    def test_closed_standard_output_leaves_the_exit_status(self):
        # A reader that went away before the report: the write fails, the
        # exit status stays the edit's, and a caller that checks it does
        # not insert the line a second time.
        for args in (["insert", "--json"], ["insert", "-n"]):
            with self.subTest(args=args):
                read_end, write_end = os.pipe()
                os.close(read_end)
                result = subprocess.run(
                    [TOOL, *args, self.ini, "closed=1"], stdout=write_end,
                    stderr=subprocess.PIPE,
                    env=dict(os.environ, ADDLINE_REGISTRY_ROOT=self.registry))
                os.close(write_end)
                dry = "-n" in args
                self.assertEqual(result.returncode, 3 if dry else 0,
                                 result.stderr)
                self.assertIn(b"cannot write to the standard output",
                              result.stderr)
        self.assertEqual(self.read(self.ini).count(b"closed=1"), 1)

    def test_json_names_a_missing_file_absolutely(self):
        # The message names the file where its directory was found, and FILE
        # as given where not even that was.
        absolute = os.path.join(self.dir, "missing.ini")
        for name, named in (("missing.ini", absolute),
                            (os.path.join("no-dir", "missing.ini"),
                             os.path.join("no-dir", "missing.ini"))):
            with self.subTest(name):
                result = self.run_tool("insert", "--json", name, "a=1",
                                       cwd=self.dir)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertEqual(json.loads(result.stdout), {
                    "command": "insert", "changed": False, "result": 2,
                    "message": "cannot read %s: No such file or directory"
                    % named, "file": os.path.join(self.dir, name),
                    "dryRun": False})

    def test_links_are_edited_through_and_logged_absolute(self):
        target = self.path("target.ini", b"a=1\r\n")
        os.makedirs(os.path.join(self.dir, "enabled"))
        link = os.path.join(self.dir, "enabled", "site.ini")
        os.symlink("../target.ini", link)
        # A relative FILE through the link, from the link's directory.
        result = self.run_tool("insert", *self.log_args(), "--json",
                               "site.ini", "b=2", cwd=os.path.dirname(link))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(json.loads(result.stdout)["file"], target)
        self.assertTrue(os.path.islink(link))
        self.assertEqual(self.read(target), b"b=2\r\na=1\r\n")
        self.assertEqual([r["confFile"] for r in self.log_records()],
                         [target])
        # undo from anywhere finds the file again.
        undone = self.run_tool("undo", *self.log_args(), cwd="/")
        self.assertEqual(undone.returncode, 0, undone.stderr)
        self.assertEqual(self.read(target), b"a=1\r\n")
        # --no-follow replaces the link itself, as a plain file.
        kept = self.run_tool("insert", "--no-follow", "--json", link, "c=3")
        self.assertEqual(kept.returncode, 0, kept.stderr)
        self.assertEqual(json.loads(kept.stdout)["file"], link)
        self.assertFalse(os.path.islink(link))
        self.assertEqual(self.read(link), b"c=3\r\na=1\r\n")
        self.assertEqual(self.read(target), b"a=1\r\n")
        # A dangling link is a missing file, and --create does not create
        # its target behind it; a dry run reports the same as the real run
        # instead of previewing a file that would never be made.
        dangling = os.path.join(self.dir, "dangling.ini")
        os.symlink("nowhere.ini", dangling)
        for args in ([], ["--create"], ["-n", "--create"]):
            with self.subTest(args=args):
                result = self.run_tool("insert", *args, dangling, "x=1")
                self.assertEqual(result.returncode, 2, args)
                self.assertEqual(result.stdout, b"", args)
                self.assertIn(b"cannot read", result.stderr)
                self.assertFalse(
                    os.path.exists(os.path.join(self.dir, "nowhere.ini")))

    def test_create_makes_a_missing_file(self):
        for umask, mode in ((0o022, 0o644), (0o077, 0o600)):
            with self.subTest(umask=oct(umask)):
                new = os.path.join(self.dir, "new-%o.ini" % umask)
                result = self.run_tool("insert", "--create", new, "a=1",
                                       umask=umask)
                self.assertEqual(result.returncode, 0, result.stderr)
                # A new file has no line break to copy: it gets the
                # system's own.
                self.assertEqual(self.read(new), b"a=1\n")
                self.assertEqual(stat.S_IMODE(os.stat(new).st_mode), mode)
        # A dry run shows the file it would create, and creates nothing.
        planned = os.path.join(self.dir, "planned.ini")
        result = self.run_tool("insert", "-n", "--create", planned, "a=1")
        self.assertEqual((result.returncode, result.stdout), (0, b"a=1\n"),
                         result.stderr)
        self.assertFalse(os.path.exists(planned))
        # An existing file is used as it is.
        result = self.run_tool("insert", "--create", self.ini, "a=1")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.read(self.ini), b"a=1\r\n" + EXAMPLE)
        # A file that cannot be made is a failure of its own.
        result = self.run_tool("insert", "--create",
                               os.path.join(self.dir, "no", "such.ini"), "a=1")
        self.assertEqual(result.returncode, 2)
        self.assertIn(b"cannot create", result.stderr)

    def test_create_takes_back_the_file_it_made_when_the_call_fails(self):
        self.write_value(1, b"text\0", name="Text")
        cases = [
            ("section begin missing", ["-b", "[None]"], 4),
            ("key missing", ["--log-key", "Software\\Nope", "--log-value",
                             "Log"], 6),
            ("value of another type", self.log_args("Text"), 6),
        ]
        for name, args, status in cases:
            with self.subTest(name):
                new = os.path.join(self.dir, "new.ini")
                result = self.run_tool("insert", "--create", *args, new,
                                       "a=1")
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertFalse(os.path.lexists(new))
                # A file that was there already is not the call's to take.
                self.path("new.ini", b"")
                result = self.run_tool("insert", "--create", *args, new,
                                       "a=1")
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertEqual(self.read(new), b"")
                os.unlink(new)

    def test_matching_options(self):
        # name, file content, arguments before FILE and LINE (LINE n=1),
        # exit status, content afterwards (None: unchanged)
        cases = [
            ("an LF file after its anchor", b"Root no\nPort 22\n",
             ["-a", "Port ", "-A"], 0, b"Root no\nPort 22\nn=1\n"),
            ("an LF file's section", b"[a]\nx=1\n[b]\n",
             ["-b", "[a]", "-e", "[b]", "-A"], 0, b"[a]\nx=1\nn=1\n[b]\n"),
            ("an LF file read as CR LF has no line after [a]",
             b"[a]\nx=1\n[b]\n", ["--eol", "crlf", "-b", "[a]", "-e", "[b]"],
             5, None),
            ("LF chosen for a CR LF file", b"a=1\r\n", ["--eol", "lf", "-A"],
             0, b"a=1\r\nn=1\n"),
            ("a file with both line breaks is CR LF", b"a=1\nb=2\r\n",
             ["-A"], 0, b"a=1\nb=2\r\nn=1\r\n"),
            # A file that mixes the breaks has a line at every LF; the line
            # gets the break of the line it follows, or of the next one.
            ("a mixed file's LF section", b"[a]\nx=1\n[b]\r\ny=2\r\n",
             ["-b", "[a]", "-e", "[b]", "-A"], 0,
             b"[a]\nx=1\nn=1\n[b]\r\ny=2\r\n"),
            ("a mixed file's CR LF section", b"[a]\nx=1\n[b]\r\ny=2\r\n",
             ["-b", "[b]"], 0, b"[a]\nx=1\n[b]\r\nn=1\r\ny=2\r\n"),
            ("a mixed file's first line", b"a=1\nb=2\r\n", [], 0,
             b"n=1\na=1\nb=2\r\n"),
            ("a mixed file's anchor line ending in CR LF",
             b"a=1\nb=2\r\nc=3\n", ["-a", "b=", "-A"], 0,
             b"a=1\nb=2\r\nn=1\r\nc=3\n"),
            # The byte-order mark is not in front of the first line's text.
            ("a UTF-8 file's first line starts behind its mark",
             b"\xef\xbb\xbf[General]\r\nk=1\r\n",
             ["--at-line-start", "-b", "[General]"], 0,
             b"\xef\xbb\xbf[General]\r\nn=1\r\nk=1\r\n"),
            ("a UTF-16LE file's first line starts behind its mark",
             b"\xff\xfe" + "[General]\r\nk=1\r\n".encode("utf-16-le"),
             ["--at-line-start", "-b", "[General]"], 0,
             b"\xff\xfe" + "[General]\r\nn=1\r\nk=1\r\n".encode("utf-16-le")),
            # In UTF-16 the line breaks are code units.
            ("a UTF-16LE file's CR LF", b"\xff\xfe" + "a=1\r\n".encode(
                "utf-16-le"), ["-A"], 0,
             b"\xff\xfe" + "a=1\r\nn=1\r\n".encode("utf-16-le")),
            ("a UTF-16BE file with both line breaks",
             b"\xfe\xff" + "[a]\nx=1\n[b]\r\ny=2\r\n".encode("utf-16-be"),
             ["-b", "[b]", "-A"], 0,
             b"\xfe\xff" + "[a]\nx=1\n[b]\r\ny=2\r\nn=1\r\n"
             .encode("utf-16-be")),
            ("the last section, its end optional",
             b"[a]\r\nx=1\r\n[b]\r\ny=2\r\n",
             ["-b", "[b]", "-e", "[", "--end-optional", "-A"], 0,
             b"[a]\r\nx=1\r\n[b]\r\ny=2\r\nn=1\r\n"),
            ("the last section without --end-optional",
             b"[a]\r\nx=1\r\n[b]\r\ny=2\r\n", ["-b", "[b]", "-e", "["], 5,
             None),
            ("a begin marker in another case", b"[General]\r\nname=x\r\n",
             ["-i", "-b", "[general]"], 0,
             b"[General]\r\nn=1\r\nname=x\r\n"),
            ("case counts by default", b"[General]\r\nname=x\r\n",
             ["-b", "[general]"], 4, None),
            ("an anchor inside another key", b"support=1\r\n  port=2\r\n",
             ["-a", "port="], 0, b"n=1\r\nsupport=1\r\n  port=2\r\n"),
            ("an anchor at the start of a line", b"support=1\r\n  port=2\r\n",
             ["--at-line-start", "-a", "port="], 0,
             b"support=1\r\nn=1\r\n  port=2\r\n"),
            ("one comment marker", b"#k=1\r\n;k=2\r\nk=3\r\n",
             ["-c", ";", "-a", "k="], 0, b"n=1\r\n#k=1\r\n;k=2\r\nk=3\r\n"),
            ("two comment markers", b"#k=1\r\n;k=2\r\nk=3\r\n",
             ["-c", ";", "-c", "#", "-a", "k="], 0,
             b"#k=1\r\n;k=2\r\nn=1\r\nk=3\r\n"),
        ]
        for name, content, args, status, after in cases:
            with self.subTest(name):
                f = self.path("m.ini", content)
                result = self.run_tool("insert", *args, f, "n=1")
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertEqual(self.read(f), content if after is None
                                 else after)
                if status != 0:
                    continue
                # remove, with the same options but those of the place
                # inside the section, gives the bytes back.
                kept = [a for k, a in enumerate(args) if a not in ("-A", "-a")
                        and (k == 0 or args[k - 1] != "-a")]
                removed = self.run_tool("remove", *kept, f, "n=1")
                self.assertEqual(removed.returncode, 0, removed.stderr)
                self.assertEqual(self.read(f), content)

    def test_once_inserts_a_line_once(self):
        lf = self.path("sshd_config", b"# Port 2200\nPort 22\nRoot no\n")
        for _ in range(3):
            result = self.run_tool("insert", "--once", *self.log_args(),
                                   "--at-line-start", "-c", "#", "-a",
                                   "Port ", "-A", lf, "Port 2222")
            self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.read(lf),
                         b"# Port 2200\nPort 22\nPort 2222\nRoot no\n")
        self.assertEqual(len(self.log_records()), 1)
        # A dry run shows the same: the file as it is.
        dry = self.run_tool("insert", "-n", "--once", "--at-line-start", "-c",
                            "#", "-a", "Port ", "-A", lf, "Port 2222")
        self.assertEqual((dry.returncode, dry.stdout),
                         (0, b"# Port 2200\nPort 22\nPort 2222\nRoot no\n"))
        # A commented-out copy is no copy; a copy in another section does
        # not count either.
        ini = self.path("once.ini", b"[a]\r\n;k=1\r\n[b]\r\nk=1\r\n")
        result = self.run_tool("insert", "--once", "-c", ";", "-b", "[a]",
                               "-e", "[b]", ini, "k=1")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.read(ini),
                         b"[a]\r\nk=1\r\n;k=1\r\n[b]\r\nk=1\r\n")
        # undo reads each file with its own line breaks.
        undone = self.run_tool("undo", *self.log_args())
        self.assertEqual(undone.returncode, 0, undone.stderr)
        self.assertEqual(self.read(lf), b"# Port 2200\nPort 22\nRoot no\n")

    def test_backup_keeps_the_old_content(self):
        os.chmod(self.ini, 0o640)
        old = os.stat(self.ini)
        result = self.run_tool("insert", "--backup", self.ini, "a=1")
        self.assertEqual(result.returncode, 0, result.stderr)
        backup = os.stat(self.ini + ".bak")
        # The old file itself, under a second name: nothing was copied.
        self.assertEqual((backup.st_ino, backup.st_dev),
                         (old.st_ino, old.st_dev))
        self.assertEqual(self.read(self.ini + ".bak"), EXAMPLE)
        self.assertEqual(self.read(self.ini), b"a=1\r\n" + EXAMPLE)
        # The next backup takes the place of the earlier one, remove and a
        # suffix of one's own included.
        for args, suffix, before in (
                (["insert", "--backup"], ".bak", b"a=1\r\n" + EXAMPLE),
                (["remove", "--backup=~"], "~", b"b=2\r\na=1\r\n" + EXAMPLE)):
            with self.subTest(args=args):
                line = "b=2" if args[0] == "insert" else "a=1"
                result = self.run_tool(*args, self.ini, line)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(self.read(self.ini + suffix), before)
        self.assertEqual(sorted(os.listdir(self.dir)),
                         ["example.ini", "example.ini.bak", "example.ini~",
                          "registry"])
        # Nothing to change, nothing to back up.
        os.unlink(self.ini + ".bak")
        result = self.run_tool("insert", "--once", "--backup", self.ini,
                               "b=2")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertFalse(os.path.exists(self.ini + ".bak"))
        # A backup that cannot be made stops the call before the file is
        # replaced.
        os.mkdir(self.ini + ".bak")
        before = self.read(self.ini)
        result = self.run_tool("insert", "--backup", self.ini, "c=3")
        self.assertEqual(result.returncode, 3)
        self.assertIn(b"cannot back up", result.stderr)
        self.assertEqual(self.read(self.ini), before)
        self.assertEqual(os.listdir(self.ini + ".bak"), [])
        self.assertFalse(os.path.exists(self.ini + ".bak.temp"))

    def test_backup_is_a_copy_where_links_fail(self):
        strace = shutil.which("strace")
        if not strace:
            self.skipTest("strace is not installed")
        os.chmod(self.ini, 0o600)
        old = os.stat(self.ini)
        # An instrumented build's leak checker cannot run under ptrace.
        asan = os.environ.get("ASAN_OPTIONS", "")
        result = subprocess.run(
            [strace, "-qq", "-o", "/dev/null", "-e",
             "inject=link,linkat:error=EPERM", TOOL, "insert", "--backup",
             self.ini, "a=1"], capture_output=True,
            env=dict(os.environ, ASAN_OPTIONS=asan + ":detect_leaks=0"))
        self.assertEqual(result.returncode, 0, result.stderr)
        backup = os.stat(self.ini + ".bak")
        self.assertNotEqual(backup.st_ino, old.st_ino)
        self.assertEqual(stat.S_IMODE(backup.st_mode), 0o600)
        self.assertEqual(self.read(self.ini + ".bak"), EXAMPLE)
        self.assertEqual(self.read(self.ini), b"a=1\r\n" + EXAMPLE)
        self.assertFalse(os.path.exists(self.ini + ".bak.temp"))

    def test_remove_takes_back_an_insertion(self):
        args = ["-b", "[General]", "-e", "[", "-c", ";"]
        self.assertEqual(
            self.run_tool("insert", *args, "-A", self.ini, "k=v").returncode, 0)
        self.assertNotEqual(self.read(self.ini), EXAMPLE)
        removed = self.run_tool("remove", *args, self.ini, "k=v")
        self.assertEqual(removed.returncode, 0, removed.stderr)
        self.assertEqual(self.read(self.ini), EXAMPLE)
        # Gone already: a second run changes nothing and says nothing.
        again = self.run_tool("remove", *args, self.ini, "k=v")
        self.assertEqual((again.returncode, again.stderr), (0, b""))
        self.assertEqual(self.read(self.ini), EXAMPLE)
