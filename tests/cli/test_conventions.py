"""The tool end to end: what a Linux administrator expects of it, as of
every GNU tool and every file of the system: backups by CONTROL, plain
durations, the license, completion, LF line breaks and UTF-8 in the C
locale."""
import json
import os
import shutil
import stat
import subprocess

from cli.tool_case import ToolTest


class ConventionsTest(ToolTest):
    def names(self):
        return sorted(n for n in os.listdir(self.dir) if n.startswith("f."))

    def test_backups_by_control(self):
        # name, the --backup and -S arguments of three calls, the names
        # beside the file afterwards, and a warning on stderr or not.
        cases = [
            ("numbered", [["--backup=numbered"], ["--backup=t"],
                          ["--backup=numbered"]],
             ["f.conf", "f.conf.~1~", "f.conf.~2~", "f.conf.~3~"], False),
            ("existing: simple until a numbered one is there",
             [["--backup=existing"], ["--backup=nil"], ["--backup=t"],
              ["--backup=existing"]],
             ["f.conf", "f.conf.bak", "f.conf.~1~", "f.conf.~2~"], False),
            ("simple, the default", [["--backup"], ["--backup=never"],
                                      ["--backup=simple"]],
             ["f.conf", "f.conf.bak"], False),
            ("none", [["--backup=none"], ["--backup=off"], ["-S", "~",
                                                            "--backup=none"]],
             ["f.conf"], False),
            ("a suffix alone asks for a simple backup",
             [["-S", ".orig"], ["--suffix=.orig"]],
             ["f.conf", "f.conf.orig"], False),
            ("a suffix of version 1", [["--backup=.old"]],
             ["f.conf", "f.conf.old"], True),
        ]
        for name, calls, after, warned in cases:
            with self.subTest(name):
                for n in self.names():
                    os.unlink(os.path.join(self.dir, n))
                conf = self.path("f.conf", b"a=1\n")
                for i, args in enumerate(calls):
                    result = self.run_tool("insert", *args, "--json", conf,
                                           "b=%d" % i)
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertEqual(b"warning" in result.stderr, warned,
                                     result.stderr)
                    backup = json.loads(result.stdout).get("backup")
                    if backup is not None:
                        self.assertEqual(os.path.dirname(backup), self.dir)
                        self.assertTrue(os.path.exists(backup))
                self.assertEqual(self.names(), after)
        # The newest numbered backup holds the content in front of the last
        # call; nothing to change, nothing to back up.
        self.assertEqual(self.read(self.path("f.conf.old")), b"a=1\n")
        conf = self.path("f.conf", b"a=1\n")
        for n in self.names():
            if n != "f.conf":
                os.unlink(os.path.join(self.dir, n))
        result = self.run_tool("insert", "--once", "--backup=numbered", conf,
                               "a=1")
        self.assertEqual((result.returncode, self.names()), (0, ["f.conf"]))

    def test_a_numbered_backup_never_takes_another_files_name(self):
        conf = self.path("f.conf", b"a=1\n")
        self.path("f.conf.~7~", b"older\n")
        self.path("f.conf.~07~", b"not a number of ours\n")
        self.path("f.conf.~x~", b"not a number\n")
        result = self.run_tool("remove", "--backup=t", conf, "a=1")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.read(conf + ".~8~"), b"a=1\n")
        self.assertEqual(self.read(conf + ".~7~"), b"older\n")

    def test_version_names_the_license(self):
        version = self.run_tool("--version").stdout.decode()
        lines = version.splitlines()
        self.assertRegex(lines[0], r"^addline \d+\.\d+\.\d+$")
        self.assertRegex(lines[1], r"^Copyright \(c\) \d{4} ")
        self.assertTrue(lines[2].startswith("License MIT"))
        self.assertIn("NO WARRANTY", version)

    def test_bash_completion(self):
        script = os.environ.get("ADDLINE_COMPLETION")
        if not script:
            script = os.path.join(os.path.dirname(self.tool_path()),
                                  "addline.bash")
        if not os.path.exists(script):
            self.skipTest("no completion script next to the tool")

        def complete(*words):
            run = subprocess.run(
                ["bash", "-c",
                 'source "$1"; shift; COMP_WORDS=("$@"); '
                 'COMP_CWORD=$(($# - 1)); _addline; '
                 'printf "%s\\n" "${COMPREPLY[@]}"', "bash", script, *words],
                capture_output=True, cwd=self.dir)
            self.assertEqual(run.returncode, 0, run.stderr)
            return sorted(run.stdout.decode().split())

        self.assertEqual(complete("addline", ""),
                         ["--help", "--version", "insert", "log", "remove",
                          "set", "undo"])
        self.assertEqual(complete("addline", "remove", "--al"), ["--all"])
        self.assertEqual(complete("addline", "insert", "--al"), [])
        self.assertEqual(complete("addline", "insert", "--a"),
                         ["--after", "--anchor", "--at-line-start"])
        self.assertEqual(complete("addline", "set", "--eol", ""),
                         ["auto", "crlf", "lf"])
        self.assertEqual(complete("addline", "set", "--backup=n"),
                         ["--backup=never", "--backup=nil", "--backup=none",
                          "--backup=numbered"])
        self.path("sshd_config", b"")
        self.assertEqual(complete("addline", "set", "-a", "Port", "ssh"),
                         ["sshd_config"])

    def test_files_get_the_line_breaks_of_linux(self):
        # name, the file, the arguments, the file afterwards.
        cases = [
            ("an empty file", b"", [], b"n=1\n"),
            ("one line without a break", b"a=1", ["-A"], b"a=1\nn=1\n"),
            ("a last line without a break", b"a=1\nb=2", ["-A"],
             b"a=1\nb=2\nn=1\n"),
            ("in front of a last line without a break", b"b=2", [],
             b"n=1\nb=2"),
            ("a CR LF file stays CR LF", b"a=1\r\nb=2", ["-A"],
             b"a=1\r\nb=2\r\nn=1\r\n"),
            ("--eol crlf where there is none", b"", ["--eol", "crlf"],
             b"n=1\r\n"),
        ]
        for name, content, args, after in cases:
            with self.subTest(name):
                f = self.path("f.conf", content)
                result = self.run_tool("insert", *args, f, "n=1")
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(self.read(f), after)
        # A file that --create makes is one of them; echo >> then starts a
        # line of its own.
        new = os.path.join(self.dir, "f.new")
        self.assertEqual(self.run_tool("insert", "--create", new,
                                       "a=1").returncode, 0)
        with open(new, "ab") as f:
            f.write(b"b=2\n")
        self.assertEqual(self.read(new), b"a=1\nb=2\n")

    def test_arguments_are_utf8_in_the_c_locale(self):
        # As cron and systemd run the tool: LANG unset. A marked UTF-8 file
        # and an unmarked one take the line as it is given.
        env = {"LC_ALL": "C", "LANG": ""}
        marked = self.path("marked.conf", b"\xef\xbb\xbf[a]\nk=1\n")
        for args in ([], ["--encoding", "utf-8"]):
            with self.subTest(args=args):
                result = self.run_tool("insert", *args, "--json", "-b", "[a]",
                                       marked, "city=Z\u00fcrich".encode(),
                                       env=env)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(json.loads(result.stdout)["encoding"],
                                 "UTF-8")
        self.assertEqual(self.read(marked),
                         b"\xef\xbb\xbf[a]\ncity=Z\xc3\xbcrich\n"
                         b"city=Z\xc3\xbcrich\nk=1\n")
        plain = self.path("plain.conf", b"k=1\n")
        result = self.run_tool("set", "--json", "-a", "k=", plain,
                               "k=\u00e9".encode(), env=env)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.read(plain), b"k=\xc3\xa9\n")
        # The file's name in the JSON object reads as UTF-8 too.
        name = self.path("\u00e9t\u00e9.conf", b"k=1\n")
        result = self.run_tool("insert", "--json", name.encode(), "x=1",
                               env=env)
        self.assertEqual(json.loads(result.stdout)["file"], name)

    def test_create_gives_the_new_file_mode_owner_and_group(self):
        # name, the user who runs the call (None: root), the options, the
        # exit status, and the new file's mode, owner and group (None: no
        # file is left).
        cases = [
            ("a mode", None, ["--mode", "0640"], 0, (0o640, 0, 0)),
            ("a mode beyond the umask", None, ["--mode", "666"], 0,
             (0o666, 0, 0)),
            ("root gives it away", None,
             ["--owner", "4001", "--group", "4002", "--mode", "2640"], 0,
             (0o2640, 4001, 4002)),
            ("by name", None, ["--owner", "root", "--group", "root"], 0,
             (0o644, 0, 0)),
            ("a user's own group, set-group-ID", 4001,
             ["--group", "4001", "--mode", "2600"], 0, (0o2600, 4001, 4001)),
            ("a user gives it away", 4001, ["--owner", "0"], 2, None),
            ("a group she is not in", 4001, ["--group", "0"], 2, None),
            ("set-group-ID for a group she is not in: refused, not dropped",
             4001, ["--owner", "4001", "--group", "4002", "--mode", "2600"],
             2, None),
        ]
        for name, uid, args, status, made in cases:
            with self.subTest(name):
                if uid is None:
                    new = os.path.join(self.dir, "f.new")
                    if os.path.exists(new):
                        os.unlink(new)
                    result = self.run_tool("insert", "--create", *args, new,
                                           "a=1", umask=0o022)
                else:
                    new = self.user_file(uid, "f.new", b"")
                    os.unlink(new)
                    result = self.as_user(uid, "insert", "--create", *args,
                                          new, "a=1", umask=0o022)
                self.assertEqual(result.returncode, status, result.stderr)
                if made is None:
                    self.assertFalse(os.path.exists(new))
                    # A dry run tells as much, and makes nothing either.
                    dry = self.as_user(uid, "insert", "-n", "--json",
                                       "--create", *args, new, "a=1")
                    self.assertEqual(dry.returncode, status, dry.stderr)
                    self.assertIn("cannot create",
                                  json.loads(dry.stdout)["message"])
                    self.assertFalse(os.path.exists(new))
                    continue
                info = os.stat(new)
                self.assertEqual((stat.S_IMODE(info.st_mode), info.st_uid,
                                  info.st_gid), made)
                self.assertEqual(self.read(new), b"a=1\n")
        # In a directory that everyone may write, the file that root made
        # for another user is taken by the call that made it; a later call
        # finds a file that she could have put there and leaves it alone.
        shared = os.path.join(self.dir, "shared")
        os.mkdir(shared)
        os.chmod(shared, 0o1777)
        new = os.path.join(shared, "f.new")
        made = self.run_tool("insert", "--create", "--owner", "4001", new,
                             "a=1")
        self.assertEqual(made.returncode, 0, made.stderr)
        again = self.run_tool("insert", "--create", "--owner", "4001", new,
                              "b=1")
        self.assertEqual(again.returncode, 2, again.stderr)
        self.assertEqual((self.read(new), os.stat(new).st_uid),
                         (b"a=1\n", 4001))
        for args in (["--mode", "0640"], ["--create", "--mode", "0648"],
                     ["--create", "--mode", "10000"],
                     ["--create", "--owner", "no-such-user-here"]):
            with self.subTest(args=args):
                result = self.run_tool("insert", *args, self.ini, "a=1")
                self.assertEqual(result.returncode, 64, result.stderr)

    def in_mount_namespace(self, source, target, *args):
        """Runs the tool with `source` bind-mounted on `target`, as a
        container's /etc/hosts is, in a mount namespace of its own."""
        unshare = shutil.which("unshare")
        if os.geteuid() != 0 or not unshare:
            self.skipTest("needs root and unshare")
        return self.run_tool(*args, wrap=[
            unshare, "-m", "--propagation", "private", "sh", "-c",
            'mount --bind "$1" "$2" && shift 2 && exec "$@"', "sh", source,
            target])

    def test_in_place_rewrites_a_bind_mounted_file(self):
        source = self.path("hosts.source", b"127.0.0.1 localhost\n")
        os.chmod(source, 0o444)
        hosts = self.path("hosts", b"")
        inode = os.stat(source).st_ino
        # Without --in-place the mount point is refused, by a dry run too,
        # and nothing changes.
        for args in ([], ["-n"]):
            with self.subTest(args=args):
                result = self.in_mount_namespace(
                    source, hosts, "insert", "--json", *args, "-A", hosts,
                    "10.0.0.2 db")
                self.assertEqual(result.returncode, 3, result.stderr)
                self.assertIn("mount point",
                              json.loads(result.stdout)["message"])
                self.assertEqual(self.read(source), b"127.0.0.1 localhost\n")
        dry = self.in_mount_namespace(source, hosts, "insert", "-n", "--json",
                                      "--in-place", "-A", hosts, "10.0.0.2 db")
        self.assertEqual(dry.returncode, 0, dry.stderr)
        self.assertTrue(json.loads(dry.stdout)["changed"])
        # The real run, twice: the file mounted there holds the change, keeps
        # its identity and mode, and the backup the old content.
        for changed in (True, False):
            result = self.in_mount_namespace(
                source, hosts, "insert", "--json", "--once", "--in-place",
                "--backup", *self.log_args(), "-A", hosts, "10.0.0.2 db")
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(json.loads(result.stdout)["changed"], changed)
        self.assertEqual(self.read(source),
                         b"127.0.0.1 localhost\n10.0.0.2 db\n")
        self.assertEqual(os.stat(source).st_ino, inode)
        self.assertEqual(stat.S_IMODE(os.stat(source).st_mode), 0o444)
        self.assertEqual(self.read(hosts + ".bak"), b"127.0.0.1 localhost\n")
        self.assertEqual(sorted(n for n in os.listdir(self.dir)
                                if n.startswith("hosts")),
                         ["hosts", "hosts.bak", "hosts.source"])
        # Its record undoes in place as well.
        undone = self.in_mount_namespace(source, hosts, "undo", "--in-place",
                                         *self.log_args())
        self.assertEqual(undone.returncode, 0, undone.stderr)
        self.assertEqual(self.read(source), b"127.0.0.1 localhost\n")
        # A file that is no mount point is still replaced in one step.
        plain = self.path("plain.conf", b"a=1\n")
        before = os.stat(plain).st_ino
        result = self.run_tool("insert", "--in-place", plain, "b=1")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertNotEqual(os.stat(plain).st_ino, before)
