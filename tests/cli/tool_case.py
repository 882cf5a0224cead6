"""What every test of the tool shares: the tool, named by ADDLINE_TOOL, run
as a process in a fresh directory with a registry stand-in of its own, and
the helpers that write files, read change logs and run other users' calls.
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

    def tool_path(self):
        """The tool as an absolute path."""
        return os.path.abspath(shutil.which(TOOL) or TOOL)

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

    def write_value(self, type_, data, name="Log"):
        path = os.path.join(self.key_dir, name)
        with open(path, "wb") as f:
            f.write(type_.to_bytes(4, "little") + data)
        return path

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

    def latin1_locale(self):
        """A Latin-1 locale compiled into the test's directory (LOCPATH),
        or None where localedef cannot make one."""
        if not shutil.which("localedef"):
            return None
        name = "fr_FR.ISO-8859-1"
        subprocess.run(["localedef", "-i", "fr_FR", "-f", "ISO-8859-1",
                        os.path.join(self.dir, name)], capture_output=True)
        return name if os.path.isdir(os.path.join(self.dir, name)) else None
