#!/usr/bin/env python3
"""The addline tool end to end, as a user meets it: real files, links and
processes, exit statuses, messages and output.

The tool is named by ADDLINE_TOOL; the registry stand-in lives in a fresh
directory per test.
"""
import json
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import time
import unittest

TOOL = os.environ.get("ADDLINE_TOOL", "addline")
EXAMPLE = (b"; Example configuration\r\n[General]\r\nname=demo\r\n; port=80\r\n"
           b"port=8080\r\n\r\n[Paths]\r\nbin=C:\\demo\\bin\r\n")
KEY = "Software\\Example"

# Holds an exclusive flock on a file, as another call of the library does,
# until its stdin closes.
HOLDER = ("import fcntl, sys\n"
          "f = open(sys.argv[1], 'rb')\n"
          "fcntl.flock(f, fcntl.LOCK_EX)\n"
          "print('held', flush=True)\n"
          "sys.stdin.read()\n")


class ToolTest(unittest.TestCase):
    def setUp(self):
        # The tool names files by their resolved paths.
        self.dir = os.path.realpath(tempfile.mkdtemp(prefix="addline-cli-"))
        self.addCleanup(shutil.rmtree, self.dir)
        self.registry = os.path.join(self.dir, "registry")
        self.key_dir = os.path.join(self.registry, "HKEY_LOCAL_MACHINE",
                                    "Software", "Example")
        os.makedirs(self.key_dir)
        # undo refuses a change log in a tree that others can write; the
        # tree is the administrator's whatever the umask of the test run.
        for top in range(3):
            os.chmod(self.key_dir.rsplit(os.sep, top)[0], 0o755)
        os.chmod(self.registry, 0o755)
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

    def run_tool(self, *args, cwd=None, env=None, umask=None, wrap=()):
        full_env = dict(os.environ, ADDLINE_REGISTRY_ROOT=self.registry)
        full_env.update(env or {})
        return subprocess.run(
            [*wrap, TOOL, *args], capture_output=True, env=full_env, cwd=cwd,
            preexec_fn=None if umask is None else lambda: os.umask(umask))

    def key_entries(self):
        """The key directory's names, without the values' lock files."""
        return sorted(name for name in os.listdir(self.key_dir)
                      if not (name.startswith(".") and name.endswith(".lock")))

    def log_args(self, value="Log"):
        return ["--log-key", KEY, "--log-value", value]

    def log_records(self, value="Log"):
        listed = self.run_tool("log", *self.log_args(value), "--json")
        self.assertEqual(listed.returncode, 0, listed.stderr)
        return json.loads(listed.stdout)

    def hold(self, path):
        """Starts a process that holds `path` in use; closing its stdin lets
        go of it."""
        holder = subprocess.Popen([sys.executable, "-c", HOLDER, path],
                                  stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE)
        self.addCleanup(holder.wait)
        self.addCleanup(holder.stdin.close)
        self.assertEqual(holder.stdout.readline(), b"held\n")
        return holder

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
             ["remove", "FILE", "b=2"], 7,
             r"line 'b=2' not found as a whole line", None),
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
            ("usage: --diff without --dry-run", b"a=1\r\n",
             ["insert", "--diff", "FILE", "x"], 64, "--diff needs --dry-run",
             None),
            ("usage: --eol value", b"a=1\r\n",
             ["insert", "--eol", "cr", "FILE", "x"], 64, "auto, crlf or lf",
             None),
            ("usage: --wait value", b"a=1\r\n",
             ["insert", "--wait", "soon", "FILE", "x"], 64, "--wait takes",
             None),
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
                self.assertEqual(os.listdir(self.key_dir), [])

    def test_help_and_version(self):
        for args in (["--help"], ["insert", "--help"], ["remove", "-h"],
                     ["undo", "--help"], ["log", "-h"]):
            with self.subTest(args=args):
                result = self.run_tool(*args)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertTrue(result.stdout.startswith(b"usage: addline"))
        version = self.run_tool("--version")
        self.assertRegex(version.stdout.decode(), r"^addline \d+\.\d+\.\d+\n$")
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

    def test_dry_run_checks_the_change_log(self):
        missing = self.run_tool("insert", "-n", "--log-key", "Software\\Nope",
                                "--log-value", "Log", self.ini, "x=1")
        self.assertEqual(missing.returncode, 6)
        self.assertEqual(missing.stdout, b"")
        self.assertIn(os.path.join(self.registry, "HKEY_LOCAL_MACHINE",
                                   "Software", "Nope").encode(),
                      missing.stderr)
        ready = self.run_tool("insert", "-n", *self.log_args(), self.ini,
                              "x=1")
        self.assertEqual(ready.returncode, 0, ready.stderr)
        self.assertEqual(ready.stdout, b"x=1\r\n" + EXAMPLE)
        self.assertEqual(self.read(self.ini), EXAMPLE)
        self.assertEqual(os.listdir(self.key_dir), [])
        # A change log that ends inside a record takes no more records: the
        # dry run says so as the insertion would, and both leave it alone.
        self.run_tool("insert", *self.log_args(), self.path("o.ini", b""),
                      "a=1")
        value = os.path.join(self.key_dir, "Log")
        with open(value, "ab") as f:
            f.write(b"\x09\x00")
        damaged = self.read(value)
        for args in (["-n"], []):
            with self.subTest(args=args):
                result = self.run_tool("insert", *args, *self.log_args(),
                                       self.ini, "x=1")
                self.assertEqual(result.returncode, 6)
                self.assertIn(b"does not decode", result.stderr)
                self.assertEqual(self.read(value), damaged)

    def test_a_missing_key_is_named_with_its_directory(self):
        # The change log is checked before FILE is touched: an insertion
        # without its record could never be undone.
        result = self.run_tool("insert", "--log-key", "Software\\Nope",
                               "--log-value", "Log", self.ini, "y=1")
        self.assertEqual(result.returncode, 6)
        self.assertIn(b"no change-log record could be appended", result.stderr)
        self.assertNotIn(b"was changed", result.stderr)
        self.assertIn(os.path.join(self.registry, "HKEY_LOCAL_MACHINE",
                                   "Software", "Nope").encode(),
                      result.stderr)
        self.assertEqual(self.read(self.ini), EXAMPLE)
        for command in ("log", "undo"):
            with self.subTest(command):
                result = self.run_tool(command, "--log-key", "Software\\Nope",
                                       "--log-value", "Log")
                self.assertEqual(result.returncode, 6)
                self.assertIn(b"HKEY_LOCAL_MACHINE/Software/Nope",
                              result.stderr)

    def write_value(self, type_, data, name="Log"):
        path = os.path.join(self.key_dir, name)
        with open(path, "wb") as f:
            f.write(type_.to_bytes(4, "little") + data)
        return path

    def test_values_of_other_types_are_kept(self):
        # Another program's string or number under the key is not a change
        # log: every command leaves it as it is, and insert does not touch
        # FILE either.
        for name, type_, data in (("REG_SZ", 1, b"C:\\Demo\0"),
                                  ("REG_DWORD", 4, b"\x2a\0\0\0")):
            value = self.write_value(type_, data)
            before = self.read(value)
            for args, status in ((["insert", "-n", self.ini, "a=1"], 6),
                                 (["insert", self.ini, "a=1"], 6),
                                 (["log"], 8), (["undo"], 8)):
                with self.subTest(name, args=args):
                    result = self.run_tool(args[0], *self.log_args(),
                                           *args[1:])
                    self.assertEqual(result.returncode, status, result.stderr)
                    self.assertEqual(self.read(value), before)
                    self.assertEqual(self.read(self.ini), EXAMPLE)
                    if args[0] == "insert":
                        self.assertIn(b"not REG_BINARY", result.stderr)
                        self.assertEqual(result.stdout, b"")
            self.assertEqual(self.key_entries(), ["Log"])

    def test_a_value_beyond_32_bits_is_refused(self):
        # Its size would wrap to 0 and the append would shrink it to one
        # record.
        value = self.write_value(3, b"")
        os.truncate(value, 4 + 2**32)
        if os.stat(value).st_blocks * 512 > 2**20:
            self.skipTest("no sparse files here")
        for args in (["insert", self.ini, "a=1"], ["log"], ["undo"]):
            with self.subTest(args=args):
                result = self.run_tool(args[0], *self.log_args(), *args[1:])
                self.assertEqual(result.returncode, 6, result.stderr)
                self.assertIn(b"too large", result.stderr)
                self.assertEqual(os.stat(value).st_size, 4 + 2**32)
                self.assertEqual(self.read(self.ini), EXAMPLE)
        with open(value, "rb") as f:
            self.assertEqual(f.read(4), b"\x03\0\0\0")

    def test_value_files_keep_their_owner_and_mode(self):
        # name, key directory mode, the value file's mode and owner before
        # (None: no value yet), umask of the call, mode and owner afterwards
        # (None: the append is refused, with 6, and nothing changes).
        root = (0, 0)
        cases = [
            ("a private value stays private", 0o755, (0o600, root), 0o022,
             (0o600, root)),
            ("a group-readable value stays so", 0o755, (0o640, root), 0o077,
             (0o640, root)),
            ("a private key makes a private value", 0o700, None, 0o022,
             (0o600, root)),
            ("a group key makes a group-readable value", 0o750, None, 0o022,
             (0o640, root)),
            ("the key decides, not the umask", 0o755, None, 0o077,
             (0o644, root)),
            # A change log that others can write could hold anyone's
            # records, and she could take the record of root's change out
            # of it again: it is neither appended to nor undone.
            ("another user's value is refused", 0o755,
             (0o600, (4001, 4001)), 0o022, None),
            ("a key everyone may write is refused", 0o1777, None, 0o022,
             None),
            ("a key its group writes is refused", 0o770, None, 0o022, None),
        ]
        value = os.path.join(self.key_dir, "Log")
        for name, key_mode, before, umask, after in cases:
            with self.subTest(name):
                if os.path.exists(value):
                    os.unlink(value)
                with open(self.ini, "wb") as f:
                    f.write(EXAMPLE)
                os.chmod(self.key_dir, key_mode)
                if before is not None:
                    self.write_value(3, b"")
                    os.chmod(value, before[0])
                    os.chown(value, *before[1])
                entries = sorted(os.listdir(self.key_dir))
                result = self.run_tool("insert", *self.log_args(), self.ini,
                                       "a=1", umask=umask)
                if after is None:
                    self.assertEqual(result.returncode, 6, result.stderr)
                    self.assertEqual(sorted(os.listdir(self.key_dir)),
                                     entries)
                    with open(self.ini, "rb") as f:
                        self.assertEqual(f.read(), EXAMPLE)
                    continue
                self.assertEqual(result.returncode, 0, result.stderr)
                st = os.stat(value)
                self.assertEqual((stat.S_IMODE(st.st_mode),
                                  (st.st_uid, st.st_gid)), after)
                self.assertEqual(len(self.log_records()), 1)
                self.assertEqual(self.key_entries(), ["Log"])

    def as_user(self, uid, *args, wrap_only=None, **kwargs):
        """Runs the tool, or the command `wrap_only`, as the numeric user
        and group `uid`, without supplementary groups."""
        setpriv = shutil.which("setpriv")
        if os.geteuid() != 0 or not setpriv:
            self.skipTest("needs root and setpriv")
        # The test's directory is root's and private; the user must reach
        # what is theirs in it.
        os.chmod(self.dir, 0o755)
        wrap = [setpriv, "--reuid=%d" % uid, "--regid=%d" % uid,
                "--clear-groups"]
        if wrap_only is not None:
            return subprocess.run([*wrap, *wrap_only], capture_output=True)
        return self.run_tool(*args, **kwargs, wrap=wrap)

    def user_file(self, uid, name, content):
        """A file of the user `uid` in a directory of theirs."""
        home = os.path.join(self.dir, "home-%d" % uid)
        os.makedirs(home, exist_ok=True)
        os.chown(home, uid, uid)
        path = os.path.join(home, name)
        with open(path, "wb") as f:
            f.write(content)
        os.chown(path, uid, uid)
        return path

    def test_an_append_never_hands_a_value_to_another_owner(self):
        # User 4001 may write the key but cannot keep root's value file
        # root's: the append fails and the value stays root's, as it was.
        os.chown(self.key_dir, 0, 4001)
        os.chmod(self.key_dir, 0o775)
        value = self.write_value(3, b"")
        os.chmod(value, 0o644)
        conf = self.user_file(4001, "user.ini", b"a=1\r\n")
        result = self.as_user(4001, "insert", *self.log_args(), conf, "b=2")
        self.assertEqual(result.returncode, 6, result.stderr)
        st = os.stat(value)
        self.assertEqual((st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)),
                         (0, 0, 0o644))
        self.assertEqual(self.read(value), b"\x03\0\0\0")
        self.assertEqual(self.key_entries(), ["Log"])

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

    def test_json_outcomes(self):
        paths = EXAMPLE.index(b"[Paths]\r\n") + len(b"[Paths]\r\n")
        # name, arguments (FILE relative), exit status, the object printed;
        # in this order on one file.
        cases = [
            ("an insertion", ["insert", "-b", "[Paths]", "a=1"], 0,
             {"changed": True, "result": 0, "offset": paths}),
            ("a failed insertion", ["insert", "-b", "[None]", "a=1"], 4,
             {"changed": False, "result": 4}),
            ("an insertion already there", ["insert", "--once", "-b",
                                            "[Paths]", "a=1"], 0,
             {"changed": False, "result": 0}),
            ("a removal", ["remove", "-b", "[Paths]", "a=1"], 0,
             {"changed": True, "result": 0, "offset": paths}),
            ("a failed removal", ["remove", "a=1"], 7,
             {"changed": False, "result": 7}),
            ("an empty LINE", ["insert", ""], 1,
             {"changed": False, "result": 1}),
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
                                 dict(expected, file=self.ini, **read))

    def test_json_names_a_missing_file_absolutely(self):
        for name in ("missing.ini", os.path.join("no-dir", "missing.ini")):
            with self.subTest(name):
                result = self.run_tool("insert", "--json", name, "a=1",
                                       cwd=self.dir)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertEqual(json.loads(result.stdout),
                                 {"changed": False, "result": 2,
                                  "file": os.path.join(self.dir, name)})

    def test_log_decodes_what_the_library_wrote(self):
        first = self.run_tool("insert", "-b", "[Paths]", "-c", ";",
                              *self.log_args(), self.ini, "lib=C:\\lib")
        second = self.run_tool("insert", "-x", *self.log_args(), self.ini,
                               "t=caf\\xc3\\xa9\\t1")
        self.assertEqual((first.returncode, second.returncode), (0, 0),
                         first.stderr + second.stderr)
        listed = self.run_tool("log", *self.log_args(), "--json",
                               env={"LC_ALL": "C.UTF-8"})
        self.assertEqual(listed.returncode, 0, listed.stderr)
        records = json.loads(listed.stdout)
        common = {"confFile": self.ini, "sectionEnd": "", "utf8": False,
                  "tagged": False}
        self.assertEqual(records, [
            dict(common, record=1, offset=0, line="lib=C:\\lib",
                 sectionBegin="[Paths]", commentMarker=";"),
            dict(common, record=2, offset=records[1]["offset"],
                 line="t=caf\u00e9\t1", sectionBegin="", commentMarker=""),
        ])
        self.assertEqual(records[1]["offset"],
                         20 + len(self.ini) + len("lib=C:\\lib") + 8)
        self.assertIn("caf\u00e9".encode(), listed.stdout)
        table = self.run_tool("log", *self.log_args()).stdout.decode()
        lines = table.splitlines()
        self.assertEqual(lines[0].split(), ["#", "FILE", "LINE", "SECTION",
                                            "BEGIN", "SECTION", "END",
                                            "COMMENT"])
        self.assertEqual(lines[1].split(),
                         ["1", self.ini, "lib=C:\\lib", "[Paths]", ";"])
        self.assertEqual(lines[2].split(),
                         ["2", self.ini, "t=caf\\xc3\\xa9\\t1"])

    def test_json_reads_the_locale_code_page(self):
        # The same bytes under three locales: each byte that the code page
        # does not read comes out as the escape of a lone surrogate, from
        # which the byte can be told again.
        result = self.run_tool("insert", "-x", *self.log_args(), self.ini,
                               "caf\\xc3\\xa9 \\xe9")
        self.assertEqual(result.returncode, 0, result.stderr)
        locales = [("C.UTF-8", "caf\u00e9 \udce9"),
                   ("C", "caf\udcc3\udca9 \udce9")]
        latin1 = self.latin1_locale()
        if latin1:
            locales.append((latin1, "caf\u00c3\u00a9 \u00e9"))
        for locale, line in locales:
            with self.subTest(locale):
                env = {"LC_ALL": locale}
                if locale == latin1:
                    env["LOCPATH"] = self.dir
                listed = self.run_tool("log", *self.log_args(), "--json",
                                       env=env)
                self.assertEqual(listed.returncode, 0, listed.stderr)
                self.assertEqual(json.loads(listed.stdout)[0]["line"], line)
                recovered = line.encode("utf-8", "surrogateescape")
                if locale == latin1:
                    recovered = line.encode("latin-1")
                self.assertEqual(recovered, b"caf\xc3\xa9 \xe9")

    def latin1_locale(self):
        """A Latin-1 locale compiled into the test's directory (LOCPATH),
        or None where localedef cannot make one."""
        if not shutil.which("localedef"):
            return None
        name = "fr_FR.ISO-8859-1"
        subprocess.run(["localedef", "-i", "fr_FR", "-f", "ISO-8859-1",
                        os.path.join(self.dir, name)], capture_output=True)
        return name if os.path.isdir(os.path.join(self.dir, name)) else None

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
        undone = self.run_tool("undo", *self.log_args(), "--json")
        self.assertEqual(undone.returncode, 0, undone.stderr)
        self.assertEqual(json.loads(undone.stdout),
                         {"changed": True, "result": 0, "records": 3,
                          "undone": 3, "failures": []})
        self.assertEqual(self.read(self.ini), EXAMPLE)
        self.assertEqual(self.read(other), b"")
        self.assertEqual(self.log_records(), [])
        # A line taken out by hand: the other records are undone, its record
        # stays and is reported.
        for line in ("d=4", "e=5"):
            self.run_tool("insert", *self.log_args(), self.ini, line)
        self.run_tool("remove", self.ini, "e=5")
        partly = self.run_tool("undo", *self.log_args(), "--json",
                               env={"LC_ALL": "C.UTF-8"})
        self.assertEqual(partly.returncode, 7)
        self.assertEqual(partly.stderr.count(b"\n"), 1)
        self.assertIn(b"record 2 of 2", partly.stderr)
        self.assertEqual(json.loads(partly.stdout),
                         {"changed": True, "result": 7, "records": 2,
                          "undone": 1, "failures": [
                              {"record": 2, "result": 7, "file": self.ini,
                               "line": "e=5", "encoding": "UTF-8"}]})
        self.assertEqual(self.read(self.ini), EXAMPLE)
        self.assertEqual([r["line"] for r in self.log_records()], ["e=5"])

    def test_undo_leaves_a_record_with_a_relative_path(self):
        # The export records the path as its caller gave it. A relative one
        # was relative to the installer's directory, which the record does
        # not tell: undone from anywhere else it would take the line out of
        # another file of that name.
        def record(*fields):
            return b"".join(len(f).to_bytes(4, "little") + f for f in fields)
        self.write_value(3, record(b"app.ini", b"x=1", b"", b"", b""))
        elsewhere = os.path.join(self.dir, "elsewhere")
        os.makedirs(elsewhere)
        other = os.path.join(elsewhere, "app.ini")
        with open(other, "wb") as f:
            f.write(b"x=1\r\nk=1\r\n")
        undone = self.run_tool("undo", *self.log_args(), "--json",
                               cwd=elsewhere)
        self.assertEqual(undone.returncode, 2, undone.stderr)
        self.assertIn(b"relative", undone.stderr)
        self.assertEqual(json.loads(undone.stdout)["undone"], 0)
        self.assertEqual(self.read(other), b"x=1\r\nk=1\r\n")
        self.assertEqual([r["confFile"] for r in self.log_records()],
                         ["app.ini"])

    def test_undo_edits_through_a_link_at_a_recorded_path(self):
        # The file was moved after the insertion and a link left in its
        # place: the line goes from the file, and the link stays a link.
        result = self.run_tool("insert", *self.log_args(), self.ini, "a=1")
        self.assertEqual(result.returncode, 0, result.stderr)
        os.makedirs(os.path.join(self.dir, "moved"))
        moved = os.path.join(self.dir, "moved", "example.ini")
        os.rename(self.ini, moved)
        os.symlink(moved, self.ini)
        undone = self.run_tool("undo", *self.log_args())
        self.assertEqual(undone.returncode, 0, undone.stderr)
        self.assertTrue(os.path.islink(self.ini))
        self.assertEqual(self.read(moved), EXAMPLE)
        self.assertEqual(self.log_records(), [])

    def test_undo_refuses_a_change_log_that_others_can_write(self):
        # Whoever can write the value, or put another in its place, could
        # have it take lines out of root's files.
        value = os.path.join(self.key_dir, "Log")
        software = os.path.dirname(self.key_dir)
        cases = [
            ("a group-writable value file", value,
             lambda: os.chmod(value, 0o664), "is writable by its group"),
            ("an other-writable key directory", self.key_dir,
             lambda: os.chmod(self.key_dir, 0o757), "is writable by others"),
            ("a group-writable directory above the key", software,
             lambda: os.chmod(software, 0o775), "is writable by its group"),
            ("a value file of another user", value,
             lambda: os.chown(value, 4001, 4001), "belongs to user 4001"),
            ("a key directory of another user", self.key_dir,
             lambda: os.chown(self.key_dir, 4001, 4001),
             "belongs to user 4001"),
            # Above the registry root only a sticky directory may be
            # writable by others (the test's own lies in one, /tmp).
            ("a group-writable directory above the registry root", self.dir,
             lambda: os.chmod(self.dir, 0o775), "is writable by its group"),
        ]
        for name, culprit, loosen, why in cases:
            with self.subTest(name):
                self.path("example.ini", EXAMPLE)
                if os.path.exists(value):
                    os.unlink(value)
                result = self.run_tool("insert", *self.log_args(), self.ini,
                                       "a=1")
                self.assertEqual(result.returncode, 0, result.stderr)
                log = self.read(value)
                loosen()
                undone = self.run_tool("undo", *self.log_args())
                for path in (value, self.key_dir, software):
                    os.chown(path, 0, 0)
                    os.chmod(path, 0o644 if path == value else 0o755)
                os.chmod(self.dir, 0o700)
                self.assertEqual(undone.returncode, 6, undone.stderr)
                self.assertIn(b"is not undone: " + culprit.encode() +
                              b" " + why.encode(), undone.stderr)
                self.assertIn(b"nothing was changed", undone.stderr)
                self.assertEqual(self.read(self.ini), b"a=1\r\n" + EXAMPLE)
                self.assertEqual(self.read(value), log)

    def test_another_user_cannot_have_root_undo_their_records(self):
        # User 4001, given a key of their own, writes a record that names a
        # line of a root-only file; root's undo must not act on it.
        secret = self.path("secret.conf", b"root:keep\r\nother=1\r\n")
        os.chmod(secret, 0o600)
        os.chown(self.key_dir, 4001, 4001)
        record = b"".join(len(f).to_bytes(4, "little") + f for f in (
            secret.encode(), b"root:keep", b"", b"", b""))
        value = os.path.join(self.key_dir, "Log")
        written = self.as_user(4001, wrap_only=[
            sys.executable, "-c",
            "import sys; open(sys.argv[1], 'wb').write(bytes.fromhex("
            "sys.argv[2]))", value, (b"\x03\0\0\0" + record).hex()])
        self.assertEqual(written.returncode, 0, written.stderr)
        self.assertEqual(os.stat(value).st_uid, 4001)
        undone = self.run_tool("undo", *self.log_args())
        self.assertEqual(undone.returncode, 6, undone.stderr)
        self.assertIn(b"belongs to user 4001", undone.stderr)
        self.assertEqual(self.read(secret), b"root:keep\r\nother=1\r\n")

    def test_undo_gives_marked_files_back_byte_for_byte(self):
        # PowerShell's UTF-16LE, a UTF-16BE file with LF breaks and Notepad's
        # UTF-8; the lines come from a Latin-1 locale, and the records keep
        # them in its bytes.
        files = {
            "ps.ini": b"\xff\xfe" + "[a]\r\nk=\u00e9\r\n".encode("utf-16-le"),
            "lf.ini": b"\xfe\xff" + "[a]\nk=1\n[b]\nj=2".encode("utf-16-be"),
            "np.ini": b"\xef\xbb\xbf[a]\r\nk=1",
        }
        latin1 = {"LC_ALL": "C.ISO-8859-1"}
        for name, content in files.items():
            f = self.path(name, content)
            for args in (["-b", "[a]"], ["-A"], ["-a", "k=", "-A"]):
                result = self.run_tool("insert", *self.log_args(), *args, f,
                                       "z=\u00fc".encode("latin-1"),
                                       env=latin1)
                self.assertEqual(result.returncode, 0, result.stderr)
            self.assertNotEqual(self.read(f), content)
        self.assertEqual(
            self.read(os.path.join(self.dir, "lf.ini")),
            b"\xfe\xff" + "[a]\nz=\u00fc\nk=1\nz=\u00fc\n[b]\nj=2\nz=\u00fc"
            .encode("utf-16-be"))
        undone = self.run_tool("undo", *self.log_args(), env=latin1)
        self.assertEqual(undone.returncode, 0, undone.stderr)
        for name, content in files.items():
            self.assertEqual(self.read(os.path.join(self.dir, name)), content,
                             name)

    def test_undo_takes_the_choices_of_the_insertions(self):
        # The commented-out [a] comes first; only with the second marker is
        # the section the one that the insertion used, and only with
        # --end-optional is there a section at all.
        old = b"#[a]\r\n[b]\r\n[a]\r\nk=1\r\n"
        f = self.path("two.ini", old)
        markers = ["-b", "[a]", "-e", "[b]", "--end-optional"]
        result = self.run_tool("insert", *self.log_args(), "-c", ";", "-c",
                               "#", *markers, f, "n=1")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.read(f), b"#[a]\r\n[b]\r\n[a]\r\nn=1\r\nk=1\r\n")
        [record] = self.log_records()
        self.assertEqual((record["commentMarker"],
                          record["moreCommentMarkers"], record["kind"]),
                         (";", ["#"], "inserted"))
        # The record holds the second marker and --end-optional: undo needs
        # neither again, and options given to it do not override them.
        undone = self.run_tool("undo", *self.log_args(), "-c", "!")
        self.assertEqual(undone.returncode, 0, undone.stderr)
        self.assertEqual(self.read(f), old)
        self.assertEqual(self.log_records(), [])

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
                self.assertEqual(self.read(new), b"a=1\r\n")
                self.assertEqual(stat.S_IMODE(os.stat(new).st_mode), mode)
        # A dry run shows the file it would create, and creates nothing.
        planned = os.path.join(self.dir, "planned.ini")
        result = self.run_tool("insert", "-n", "--create", planned, "a=1")
        self.assertEqual((result.returncode, result.stdout), (0, b"a=1\r\n"),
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
             b"\xfe\xff" + "[a]\nx=1\n[b]\r\ny=2".encode("utf-16-be"),
             ["-b", "[b]", "-A"], 0,
             b"\xfe\xff" + "[a]\nx=1\n[b]\r\ny=2\r\nn=1".encode("utf-16-be")),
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


if __name__ == "__main__":
    unittest.main(verbosity=2)
