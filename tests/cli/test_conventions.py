"""The tool end to end: what a Linux administrator expects of it, as of
every GNU tool and every file of the system: backups by CONTROL, plain
durations, the license, completion, LF line breaks and UTF-8 in the C
locale."""
import json
import os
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
