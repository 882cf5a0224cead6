"""The tool end to end: an administrator's everyday tasks on configuration
files in the shapes Debian installs them in, each run twice (the second run
changes nothing), the check mode of each against its real run, and the
programs that read the files afterwards."""
import configparser
import json
import os
import shutil
import subprocess

from cli import debian_files as debian
from cli.tool_case import ToolTest


def php_value(text, section, key):
    """A value of php.ini as PHP's parser reads it: `;` starts a comment."""
    parser = configparser.ConfigParser(
        comment_prefixes=(";",), inline_comment_prefixes=None,
        interpolation=None, strict=False)
    parser.read_string(text.decode())
    return parser.get(section, key, fallback=None)


def mysql_value(text, section, key):
    """A value of my.cnf: `#` and `;` start comments, options without a
    value are allowed, and !include lines are no options."""
    lines = [l for l in text.decode().splitlines() if not l.startswith("!")]
    parser = configparser.ConfigParser(
        comment_prefixes=("#", ";"), allow_no_value=True, interpolation=None,
        strict=False)
    parser.read_string("\n".join(lines))
    return parser.get(section, key, fallback=None)


class DebianFilesTest(ToolTest):
    def tasks(self):
        """name, the file's content, the command line without FILE and LINE,
        LINE, and a check of the result by what reads the file."""
        def sshd(expected):
            def check(path):
                settings = debian.sshd_settings(self, path)
                for keyword, value in expected.items():
                    self.assertEqual(settings.get(keyword), value, keyword)
            return check

        def php(section, key, value):
            return lambda path: self.assertEqual(
                php_value(self.read(path), section, key), value)

        def mysql(section, key, value):
            return lambda path: self.assertEqual(
                mysql_value(self.read(path), section, key), value)

        def unit(path):
            status, messages = debian.systemd_verify(self, path)
            self.assertEqual(status, 0, messages)
            self.assertIn(b"Restart=on-failure\n", self.read(path))

        def sudoers(path):
            status, messages = debian.visudo_check(self, path)
            self.assertEqual(status, 0, messages)

        sshd_set = ["set", "--at-line-start", "-c", "#"]
        return [
            # Only the commented default is there: the line goes first,
            # where sshd takes the first value it reads.
            ("sshd: a commented key set", debian.SSHD_CONFIG,
             sshd_set + ["-a", "PermitRootLogin"], "PermitRootLogin no",
             sshd({"permitrootlogin": "no"})),
            ("sshd: a live key set", debian.SSHD_CONFIG,
             sshd_set + ["-a", "X11Forwarding"], "X11Forwarding no",
             sshd({"x11forwarding": "no", "printmotd": "no"})),
            ("sshd: a port by a regular expression", debian.SSHD_CONFIG,
             sshd_set + ["-E", "-a", r"^Port\s"], "Port 2222",
             sshd({"port": "2222"})),
            ("sshd: a second port after the Subsystem line",
             debian.SSHD_CONFIG,
             ["insert", "--once", "-a", "Subsystem", "-A"], "Port 2200",
             sshd({"port": "2200"})),
            ("sudoers: a rule, validated", debian.SUDOERS,
             ["insert", "--once", "-A", "--validate", "visudo -cf %s"],
             "backup\tALL=(root) NOPASSWD: /usr/bin/rsync", sudoers),
            ("php.ini: a value of [PHP]", debian.PHP_INI,
             ["set", "--ini", "PHP", "--at-line-start", "-a", "memory_limit"],
             "memory_limit = 512M", php("PHP", "memory_limit", "512M")),
            ("php.ini: a commented value of [Date]", debian.PHP_INI,
             ["set", "--ini", "Date", "--at-line-start", "-A", "-a",
              "date.timezone"], "date.timezone = Europe/Berlin",
             php("Date", "date.timezone", "Europe/Berlin")),
            ("php.ini: an extension taken out", debian.PHP_INI,
             ["remove", "--all", "--ini", "PHP"], "extension=mbstring",
             php("PHP", "extension", None)),
            ("my.cnf: a commented value of [mysqld]", debian.MY_CNF,
             ["set", "--ini", "mysqld", "--at-line-start", "-A", "-E", "-a",
              r"^max_connections\s*="], "max_connections = 500",
             mysql("mysqld", "max_connections", "500")),
            ("my.cnf: a live value of [mysqld]", debian.MY_CNF,
             ["set", "--ini", "mysqld", "--at-line-start", "-a",
              "bind-address"], "bind-address            = 0.0.0.0",
             mysql("mysqld", "bind-address", "0.0.0.0")),
            ("systemd: a key at the end of [Service]", debian.SYSTEMD_UNIT,
             ["insert", "--once", "--ini", "Service", "-A"],
             "Restart=on-failure", unit),
        ]

    def test_each_task_twice_and_its_check_mode(self):
        for name, content, args, line, check in self.tasks():
            with self.subTest(name):
                path = self.path({"sshd": "sshd_config",
                                  "systemd": "app.service"}.get(
                                      name.split(":")[0],
                                      name.split(":")[0]), content)
                if name.startswith("sudoers"):
                    os.chmod(path, 0o640)
                command, options = args[0], args[1:]
                names = sorted(os.listdir(self.dir))
                predicted = self.run_tool(command, "-n", "--json", "--diff",
                                          *options, path, line)
                self.assertEqual(predicted.returncode, 0, predicted.stderr)
                # Nothing written, nothing left beside the file.
                self.assertEqual(self.read(path), content)
                self.assertEqual(sorted(os.listdir(self.dir)), names)
                first = self.run_tool(command, "--json", "--diff", *options,
                                      path, line)
                self.assertEqual(first.returncode, 0, first.stderr)
                done = json.loads(first.stdout)
                said = json.loads(predicted.stdout)
                self.assertTrue(done["changed"], done)
                # The check mode said what the run did.
                for member in ("changed", "line", "lines", "diff"):
                    self.assertEqual(said.get(member), done.get(member),
                                     member)
                self.assertEqual((said["dryRun"], done["dryRun"]),
                                 (True, False))
                after = self.read(path)
                if shutil.which("diff"):
                    old = self.path("old", content)
                    expected = subprocess.run(
                        ["diff", "-u", "--label", path, "--label", path, old,
                         path], capture_output=True).stdout.decode()
                    self.assertEqual(done["diff"], expected)
                check(path)
                # The second run changes nothing, and says so.
                second = self.run_tool(command, "--json", *options, path,
                                       line)
                self.assertEqual(second.returncode, 0, second.stderr)
                self.assertFalse(json.loads(second.stdout)["changed"])
                self.assertEqual(self.read(path), after)
                self.assertEqual(
                    [n for n in os.listdir(self.dir) if n.endswith(".temp")],
                    [])

    def test_a_script_under_set_e_runs_twice(self):
        # The same provisioning script, twice: every command exits with 0,
        # and the second pass leaves every file as the first left it.
        sshd = self.path("sshd_config", debian.SSHD_CONFIG)
        php = self.path("php.ini", debian.PHP_INI)
        script = """set -e
addline set --at-line-start -c '#' -a PermitRootLogin "$1" 'PermitRootLogin no'
addline remove --all --ini PHP "$2" 'extension=mbstring'
addline insert --once --ini PHP -a memory_limit -A "$2" 'max_input_vars = 5000'
addline set --ini Date -A --at-line-start -a date.timezone "$2" 'date.timezone = UTC'
"""
        env = dict(os.environ, PATH=os.path.dirname(os.path.abspath(
            self.tool_path())) + os.pathsep + os.environ["PATH"])
        states = []
        for _ in range(2):
            run = subprocess.run(["bash", "-c", script, "bash", sshd, php],
                                 capture_output=True, env=env)
            self.assertEqual(run.returncode, 0, run.stderr)
            states.append((self.read(sshd), self.read(php)))
        self.assertEqual(states[0], states[1])
        self.assertNotEqual(states[0], (debian.SSHD_CONFIG, debian.PHP_INI))
        self.assertEqual(php_value(states[1][1], "Date", "date.timezone"),
                         "UTC")
