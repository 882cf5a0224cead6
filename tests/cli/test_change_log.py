"""The tool end to end: the change log: what insert records, what log lists, what undo takes back and what it refuses."""
import json
import os
import shutil
import stat
import subprocess
import sys
import time
import unittest

from cli.tool_case import EXAMPLE, HOLDER, KEY, TOOL, ToolTest


class ChangeLogTest(ToolTest):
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
        self.assertEqual(self.key_entries(), [])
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
                    self.assertEqual(self.read(self.ini), EXAMPLE)
                    continue
                self.assertEqual(result.returncode, 0, result.stderr)
                st = os.stat(value)
                self.assertEqual((stat.S_IMODE(st.st_mode),
                                  (st.st_uid, st.st_gid)), after)
                self.assertEqual(len(self.log_records()), 1)
                self.assertEqual(self.key_entries(), ["Log"])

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

    def test_log_decodes_what_the_tool_wrote(self):
        utf8 = {"LC_ALL": "C.UTF-8"}
        first = self.run_tool("insert", "-b", "[Paths]", "-c", ";",
                              *self.log_args(), self.ini, "lib=C:\\lib",
                              env=utf8)
        second = self.run_tool("insert", "-x", "-A", *self.log_args(),
                               self.ini, "t=caf\\xc3\\xa9\\t1", env=utf8)
        self.assertEqual((first.returncode, second.returncode), (0, 0),
                         first.stderr + second.stderr)
        listed = self.run_tool("log", *self.log_args(), "--json", env=utf8)
        self.assertEqual(listed.returncode, 0, listed.stderr)
        records = json.loads(listed.stdout)
        # The tool's records hold its choices: line breaks from the text
        # (8), the side (0x80 after), the strings' code page.
        common = {"confFile": self.ini, "sectionEnd": "", "utf8": True,
                  "tagged": True, "known": True, "kind": "inserted",
                  "stringsCodePage": 65001, "unmarkedCodePage": 65001,
                  "moreCommentMarkers": []}
        self.assertEqual(records, [
            dict(common, record=1, offset=0, line="lib=C:\\lib", flags=8,
                 sectionBegin="[Paths]", commentMarker=";"),
            dict(common, record=2, offset=records[1]["offset"], flags=0x88,
                 line="t=caf\u00e9\t1", sectionBegin="", commentMarker=""),
        ])
        self.assertEqual(records[1]["offset"],
                         44 + len(self.ini) + len("lib=C:\\lib") + 8)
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
        # A record of the export, which holds the bytes that its caller gave,
        # listed under three locales: each byte that the code page does not
        # read comes out as the escape of a lone surrogate, from which the
        # byte can be told again. The C locale reads UTF-8.
        fields = (self.ini.encode(), b"caf\xc3\xa9 \xe9", b"", b"", b"")
        self.write_value(3, b"".join(len(f).to_bytes(4, "little") + f
                                     for f in fields))
        locales = [("C.UTF-8", "caf\u00e9 \udce9"),
                   ("C", "caf\u00e9 \udce9")]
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
        # Check mode first: what undo would do, nothing done, not even a
        # lock file made beside the value (the inserts' is cleared first).
        for name in os.listdir(self.key_dir):
            if name.endswith(".lock"):
                os.unlink(os.path.join(self.key_dir, name))
        log = self.read(os.path.join(self.key_dir, "Log"))
        inserted = self.read(self.ini)
        missing = self.run_tool("undo", "-n", *self.log_args("Missing"))
        self.assertEqual(missing.returncode, 6, missing.stderr)
        would = self.run_tool("undo", "-n", *self.log_args(), "--json")
        self.assertEqual(would.returncode, 0, would.stderr)
        self.assertEqual(json.loads(would.stdout),
                         {"command": "undo", "changed": True, "result": 0,
                          "message": "would undo 3 of 3 records",
                          "records": 3, "undone": 3, "failures": [],
                          "dryRun": True})
        self.assertEqual(self.read(self.ini), inserted)
        self.assertEqual(self.read(os.path.join(self.key_dir, "Log")), log)
        self.assertEqual(os.listdir(self.key_dir), ["Log"])
        undone = self.run_tool("undo", *self.log_args(), "--json")
        self.assertEqual(undone.returncode, 0, undone.stderr)
        self.assertEqual(json.loads(undone.stdout),
                         {"command": "undo", "changed": True, "result": 0,
                          "message": "undid 3 of 3 records", "records": 3,
                          "undone": 3, "failures": [], "dryRun": False})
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
                         {"command": "undo", "changed": True, "result": 7,
                          "message": partly.stderr.decode()[9:-1],
                          "records": 2, "undone": 1, "dryRun": False,
                          "failures": [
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
            b"\xfe\xff" + "[a]\nz=\u00fc\nk=1\nz=\u00fc\n[b]\nj=2\nz=\u00fc\n"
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
