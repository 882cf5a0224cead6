"""The tool end to end: --validate, the program that decides whether the new
content replaces the file, as an administrator and a careless one use it."""
import json
import os
import shutil
import signal
import subprocess
import time

from cli import debian_files as debian
from cli.tool_case import KEY, ToolTest


class ValidateTest(ToolTest):
    def temps(self):
        return [n for n in os.listdir(self.dir) if ".temp" in n or "~" in n]

    def test_sudoers_with_visudo(self):
        sudoers = self.path("sudoers", debian.SUDOERS)
        os.chmod(sudoers, 0o640)
        validate = ["--validate", "visudo -cf %s"]
        # A rule that visudo refuses leaves the file as it was, says why,
        # and records nothing.
        bad = self.run_tool("insert", "-A", "--json", *validate,
                            *self.log_args(), sudoers, "backup ALL=(root")
        self.assertEqual(bad.returncode, 9, bad.stderr)
        self.assertIn(b"syntax error", bad.stderr)
        self.assertIn(b"--validate 'visudo -cf %s' refused the new content",
                      bad.stderr)
        self.assertEqual(json.loads(bad.stdout)["result"], 9)
        self.assertFalse(json.loads(bad.stdout)["changed"])
        self.assertEqual(self.read(sudoers), debian.SUDOERS)
        self.assertEqual(self.temps(), [])
        self.assertFalse(os.path.exists(os.path.join(self.key_dir, "Log")))
        # visudo's own words go to stderr, so stdout holds the object alone.
        good = self.run_tool("insert", "-A", "--once", "--json", *validate,
                             sudoers, "backup\tALL=(root) NOPASSWD: /bin/true")
        self.assertEqual(good.returncode, 0, good.stderr)
        self.assertEqual(good.stdout.count(b"\n"), 1)
        self.assertIn(b"parsed OK", good.stderr)
        self.assertEqual(self.read(sudoers), debian.SUDOERS +
                         b"backup\tALL=(root) NOPASSWD: /bin/true\n")
        status, messages = debian.visudo_check(self, sudoers)
        self.assertEqual(status, 0, messages)
        # The file keeps its owner and mode; a second run changes nothing.
        self.assertEqual(os.stat(sudoers).st_mode & 0o777, 0o640)
        again = self.run_tool("insert", "-A", "--once", *validate, sudoers,
                              "backup\tALL=(root) NOPASSWD: /bin/true")
        self.assertEqual(again.returncode, 0, again.stderr)

    def test_what_the_program_does_decides(self):
        # name, CMD, exit status, stderr pattern; the file after is the old
        # one unless the status is 0.
        cases = [
            ("it accepts", "test -s %s", 0, None),
            ("it refuses", "sh -c 'echo nope >&2; exit 3'", 64, "needs %s"),
            ("it refuses with %s", "sh -c 'echo nope >&2; exit 3' sh %s", 9,
             r"nope\n.*refused the new content .*exited with status 3"),
            ("it cannot be run", "/nonexistent/check %s", 9,
             "could not be run: No such file or directory"),
            ("it is no program", "%s", 9, "could not be run"),
            ("it is ended by a signal", "sh -c 'kill -9 $$' sh %s", 9,
             "ended by signal 9"),
            ("it writes to the new content",
             "sh -c 'echo evil=1 >> \"$1\"' sh %s", 9,
             "changed the new content that it was to check"),
            ("it replaces the new content",
             "sh -c 'cp \"$1\" \"$1.x\" && echo evil=1 >> \"$1.x\" && "
             "mv \"$1.x\" \"$1\"' sh %s", 9, "changed the new content"),
            # What is at the new content's name now is not followed: a link
            # there, even to the same bytes, is no longer the content made.
            ("it puts a link to a copy in its place",
             "sh -c 'cp \"$1\" \"$1.x\" && ln -sf \"${1##*/}.x\" \"$1\"' "
             "sh %s", 9, "changed the new content"),
            # The new file goes in with the mode, owner and group that the
            # call gave it, or not at all.
            ("it makes the new content writable by all", "chmod 666 %s", 9,
             "changed the new content .*mode, owner or group"),
            ("it gives the new content to another user", "chown 4001 %s", 9,
             "changed the new content"),
            ("it gives the new content another group", "chgrp 4001 %s", 9,
             "changed the new content"),
            ("it sets the mode that the file has", "chmod 644 %s", 0, None),
            ("it reads from stdin", "sh -c 'cat; test -s \"$1\"' sh %s", 0,
             None),
            # The tool ignores SIGPIPE for itself; the program gets the
            # default action back (bit 13 of the ignored signals is clear).
            ("it gets the default action of SIGPIPE",
             "sh -c 'test $(( 0x$(sed -n \"s/^SigIgn:[[:space:]]*//p\" "
             "/proc/$$/status) & 0x1000 )) -eq 0' sh %s", 0, None),
            # Double quotes keep blanks; \" and \$ in them stand for the
            # characters, which no shell expands here.
            ("its words are quoted",
             'sh -c "test -n \\"\\$1\\" && test \\"\\${1##*/}\\" = '
             'app.conf.temp" sh %s', 0, None),
            ("%s inside a word", "sh -c 'test -s \"${1#--file=}\"' sh "
             "--file=%s", 0, None),
        ]
        for name, command, status, pattern in cases:
            with self.subTest(name):
                conf = self.path("app.conf", b"a=1\n")
                result = self.run_tool("insert", "--validate", command, conf,
                                       "b=2")
                self.assertEqual(result.returncode, status, result.stderr)
                if pattern:
                    self.assertRegex(result.stderr.decode(), pattern)
                self.assertEqual(self.read(conf),
                                 b"b=2\na=1\n" if status == 0 else b"a=1\n")
                # A replaced temporary file is the program's own, and stays.
                left = [n for n in self.temps() if not n.endswith(".x")]
                if name not in ("it replaces the new content",
                                "it puts a link to a copy in its place"):
                    self.assertEqual(left, [], name)
                for n in self.temps():
                    os.unlink(os.path.join(self.dir, n))

    def test_the_program_sees_the_new_content_beside_the_file(self):
        conf = self.path("app.conf", b"[s]\na=1\n")
        seen = self.path("seen")
        result = self.run_tool(
            "insert", "-b", "[s]", "--validate",
            "sh -c 'echo \"$1\" > \"$2\"; cat \"$1\" >> \"$2\"; "
            "stat -c %a \"$1\" >> \"$2\"' sh %s " + seen, conf, "b=2")
        self.assertEqual(result.returncode, 0, result.stderr)
        where, *content = self.read(seen).decode().splitlines()
        self.assertEqual(os.path.dirname(where), self.dir)
        self.assertTrue(os.path.isabs(where))
        self.assertEqual(content, ["[s]", "b=2", "a=1", "644"])
        self.assertFalse(os.path.exists(where))

    def test_a_directory_others_may_change_gives_the_open_file(self):
        # Where a user other than root may change a directory on the way,
        # the program gets a path that reaches the open temporary file
        # itself; elsewhere its path beside the file.
        # name, directory's owner, group and mode, file's owner, by name
        cases = [
            ("another user's directory", 4001, 4001, 0o755, 4001, False),
            ("a sticky directory and her file", 0, 0, 0o1777, 4001, False),
            ("a sticky directory and root's file", 0, 0, 0o1777, 0, True),
            ("a directory her group may write", 0, 4001, 0o775, 0, False),
            ("root's directory and her file", 0, 0, 0o755, 4001, True),
        ]
        self.as_user(4001, wrap_only=["true"])
        for name, uid, gid, mode, owner, by_name in cases:
            with self.subTest(name):
                where = self.path(name.replace(" ", "-").replace("'", ""))
                os.mkdir(where)
                conf = os.path.join(where, "app.conf")
                with open(conf, "wb") as f:
                    f.write(b"a=1\n")
                os.chown(conf, owner, owner)
                os.chown(where, uid, gid)
                os.chmod(where, mode)
                seen = self.path("seen")
                result = self.run_tool(
                    "insert", "--validate",
                    "sh -c 'echo \"$1\" > \"$2\"; cat \"$1\" >> \"$2\"' "
                    "sh %s " + seen, conf, "b=2")
                self.assertEqual(result.returncode, 0, result.stderr)
                given, *content = self.read(seen).decode().splitlines()
                self.assertEqual(content, ["b=2", "a=1"])
                if by_name:
                    self.assertEqual(given, conf + ".temp")
                else:
                    self.assertRegex(given, r"^/dev/fd/[0-9]+$")
                self.assertEqual(self.read(conf), b"b=2\na=1\n")
                self.assertEqual(os.listdir(where), ["app.conf"])

    def test_her_directory_moved_during_the_check_leads_nowhere_else(self):
        # Root edits a user's file in her directory. While the program runs,
        # she moves the directory away and puts links to a file only root may
        # read at the file's and the temporary file's names: the program
        # still reads, and writes, the new content and nothing else.
        secret = self.path("secret", b"root only\n")
        os.chmod(secret, 0o600)
        home = os.path.join(os.path.dirname(self.user_file(4001, "x", b"")),
                            "dir")
        self.as_user(4001, wrap_only=["true"])
        # name, what the program does with the new content ($1) after her
        # swap, exit status, the user's file afterwards (in the directory she
        # moved away)
        cases = [
            ("it reads", 'cat "$1" > "$2"', 0, b"b=2\na=1\n"),
            ("it writes", 'echo evil=1 >> "$1"; cat "$1" > "$2"', 9,
             b"a=1\n"),
        ]
        for name, does, status, after in cases:
            with self.subTest(name):
                for old in (home, home + ".old"):
                    if os.path.isdir(old):
                        shutil.rmtree(old)
                os.mkdir(home)
                os.chown(home, 4001, 4001)
                conf = os.path.join(home, "f")
                with open(conf, "wb") as f:
                    f.write(b"a=1\n")
                os.chown(conf, 4001, 4001)
                program = self.path("check.sh", (
                    "setpriv --reuid=4001 --regid=4001 --clear-groups sh -c '"
                    'mv "$0" "$0.old" && mkdir "$0" && ln -s "$1" "$0/f" && '
                    'ln -s "$1" "$0/f.temp"\' %s %s\n%s\n'
                    % (home, secret, does)).encode())
                seen = self.path("seen", b"")
                result = self.run_tool(
                    "insert", "--validate", "sh %s %%s %s" % (program, seen),
                    conf, "b=2")
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertTrue(os.path.isdir(home + ".old"))
                self.assertEqual(self.read(secret), b"root only\n")
                self.assertNotIn(b"root only", self.read(seen))
                self.assertEqual(self.read(os.path.join(home + ".old", "f")),
                                 after)

    def test_a_dry_run_validates_and_leaves_nothing(self):
        conf = self.path("app.conf", b"a=1\n")
        seen = self.path("seen")
        ok = self.run_tool("insert", "-n", "--json", "--validate",
                           "cp %s " + seen, conf, "b=2")
        self.assertEqual(ok.returncode, 0, ok.stderr)
        self.assertTrue(json.loads(ok.stdout)["changed"])
        self.assertEqual(self.read(seen), b"b=2\na=1\n")
        refused = self.run_tool("insert", "-n", "--json", "--validate",
                                "false %s", conf, "b=2")
        self.assertEqual(refused.returncode, 9, refused.stderr)
        self.assertFalse(json.loads(refused.stdout)["changed"])
        self.assertEqual(self.read(conf), b"a=1\n")
        self.assertEqual(self.temps(), [])
        # A change that is not needed runs no program.
        once = self.run_tool("insert", "--once", "--validate", "false %s",
                             conf, "a=1")
        self.assertEqual(once.returncode, 0, once.stderr)

    def test_the_program_runs_without_the_change_log_held(self):
        # The check comes before the change log's lock is taken: a program
        # that itself makes a logged change (another configuration step)
        # does not wait for the call that runs it, and both records land.
        conf = self.path("app.conf", b"a=1\n")
        other = self.path("other.conf", b"o=1\n")
        result = self.run_tool(
            "insert", *self.log_args(), "--validate",
            "sh -c '\"$0\" insert --wait 0 --log-key \"$3\" --log-value Log "
            "\"$1\" inner=1 && test -s \"$2\"' %s %s %%s '%s'"
            % (self.tool_path(), other, KEY), conf, "b=2")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.read(other), b"inner=1\no=1\n")
        self.assertEqual(self.read(conf), b"b=2\na=1\n")
        self.assertEqual([r["line"] for r in self.log_records()],
                         ["inner=1", "b=2"])

    def test_a_refused_change_keeps_the_earlier_backup(self):
        conf = self.path("app.conf", b"a=1\n")
        self.path("app.conf.bak", b"earlier\n")
        result = self.run_tool("insert", "--backup", "--validate", "false %s",
                               conf, "b=2")
        self.assertEqual(result.returncode, 9, result.stderr)
        self.assertEqual(self.read(conf + ".bak"), b"earlier\n")
        result = self.run_tool("insert", "--backup", "--validate",
                               "test -s %s", conf, "b=2")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.read(conf + ".bak"), b"a=1\n")

    def test_a_hanging_program_ends_with_the_tool(self):
        # Interrupted by its caller (timeout(1), a service manager, ^C),
        # the tool passes the signal on, cleans up and exits with 9; the
        # file keeps its content and nothing is left beside it, also when
        # the program ignores the signal and then accepts the content.
        hangs = 'touch "$2"; exec sleep 60'
        ignores = 'trap "" INT TERM HUP; touch "$2"; sleep 1; exit 0'
        cases = [
            ("SIGTERM", signal.SIGTERM, hangs),
            ("SIGINT", signal.SIGINT, hangs),
            ("SIGHUP", signal.SIGHUP, hangs),
            ("SIGINT that the program ignores", signal.SIGINT, ignores),
        ]
        for name, sig, program in cases:
            with self.subTest(name):
                conf = self.path("app.conf", b"a=1\n")
                started = self.path("started")
                if os.path.exists(started):
                    os.unlink(started)
                tool = subprocess.Popen(
                    [self.tool_path(), "insert", "--json", "--validate",
                     "sh -c '%s' sh %%s %s" % (program, started),
                     conf, "b=2"],
                    stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                    env=dict(os.environ, ADDLINE_REGISTRY_ROOT=self.registry))
                for _ in range(600):
                    if os.path.exists(started):
                        break
                    time.sleep(0.05)
                self.assertTrue(os.path.exists(started))
                tool.send_signal(sig)
                out, err = tool.communicate(timeout=60)
                self.assertEqual(tool.returncode, 9, err)
                self.assertIn(b"ended by signal %d" % sig, err)
                self.assertEqual(json.loads(out)["result"], 9)
                self.assertEqual(self.read(conf), b"a=1\n")
                self.assertEqual(self.temps(), [])
