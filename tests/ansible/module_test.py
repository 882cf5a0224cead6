#!/usr/bin/env python3
"""The module addline.files.addline as Ansible runs it on a host: the module
file run by the Python that Ansible uses, with its arguments in a file, on
real files, with the tool named by ADDLINE_TOOL. Also its documentation:
what ansible-doc renders agrees with the module's arguments, and every
example runs.

A test that needs what the tool does not have yet is skipped with the name
of the missing feature (see tool_features.py).
"""
import copy
import json
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import threading
import unittest


def ansible_python():
    """The interpreter that runs ansible-playbook, which can import ansible."""
    playbook = shutil.which("ansible-playbook")
    if not playbook:
        return None
    with open(playbook) as f:
        first = f.readline()
    return first[2:].split() if first.startswith("#!") else None


try:
    import yaml
    from ansible.module_utils.common.arg_spec import ArgumentSpecValidator
    from ansible.module_utils.basic import FILE_COMMON_ARGUMENTS
except ImportError:
    interpreter = ansible_python()
    if not interpreter or os.environ.get("ADDLINE_REEXECUTED"):
        print("ansible-core is not installed: skipped")
        sys.exit(77)
    os.environ["ADDLINE_REEXECUTED"] = "1"
    os.execvp(interpreter[0], interpreter + [os.path.abspath(__file__)] + sys.argv[1:])

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(1, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import tool_features  # noqa: E402
from cli_test import HOLDER  # noqa: E402  (holds a file's flock as another call does)

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
COLLECTION = os.path.join(REPO, "ansible")
MODULE = os.path.join(COLLECTION, "plugins", "modules", "addline.py")
FIXTURES = os.path.join(HERE, "fixtures")
TOOL = os.path.abspath(os.environ.get("ADDLINE_TOOL") or shutil.which("addline") or "addline")
FEATURES = tool_features.probe(TOOL)
IS_ROOT = os.geteuid() == 0


def load_module_file():
    """The module file as a Python module, for its table of arguments."""
    import importlib.util
    found = importlib.util.spec_from_file_location("addline_module", MODULE)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


ADDLINE = load_module_file()
DOCS = {name: yaml.safe_load(getattr(ADDLINE, name)) for name in ("DOCUMENTATION", "EXAMPLES", "RETURN")}
# Keys that Ansible itself may add to any result.
COMMON_RESULT_KEYS = {"changed", "failed", "msg", "invocation", "diff", "warnings", "deprecations"}


def fixture(name):
    with open(os.path.join(FIXTURES, name), "rb") as f:
        return f.read()


def line_number(content, line):
    """The 1-based number of the line equal to LINE in CONTENT."""
    lines = content.replace(b"\r\n", b"\n").split(b"\n")
    return lines.index(line) + 1


SSHD = fixture("sshd_config")
PHP = fixture("php.ini")
UNIT = fixture("app.service")
OPS = fixture("ops")
APP = fixture("app.conf")
with open(os.path.join(REPO, "examples", "example.ini"), "rb") as f:
    EXAMPLE = f.read()
with open(os.path.join(REPO, "examples", "example-installed.ini"), "rb") as f:
    EXAMPLE_INSTALLED = f.read()

SSHD_PORT = SSHD.replace(b"\nPort 22\n", b"\nPort 22\nPort 2222\n")
BAD_RULE = "%ops ALL=(root) NOPASSWD /usr/bin/true"  # the colon is missing
GOOD_RULE = "%ops ALL=(root) NOPASSWD: /usr/bin/journalctl -u nginx.service"


class Case:
    """One run of the module on a file that holds BEFORE (None: no such
    file), and what it must give: the file's bytes AFTER (None: as BEFORE),
    changed, failed, the tool's exit status RC (None: the tool did not run)
    and a part of MSG. A case that changed the file is run AGAIN and must
    change nothing."""

    def __init__(self, name, before, params, after=None, changed=True, needs=(), failed=False,
                 rc=0, msg=None, line=None, check=False, diff=False, hunks=None, env=None,
                 again=True):
        self.name, self.before, self.params, self.after = name, before, params, after
        self.env, self.failed, self.again = env, failed, again
        self.changed, self.needs, self.rc, self.msg = changed, set(needs), rc, msg
        self.line, self.check, self.diff, self.hunks = line, check, diff, hunks
        if line is not None:
            self.needs.add("json-line")
        if check:
            self.needs.add("check")
        if diff and not check:
            self.needs.add("json-diff")


CASES = [
    Case("insert_behind_live_anchor_crlf", EXAMPLE,
         dict(section_begin="[General]", section_end="[", anchor="port=", after=True,
              comment=[";"], line="port2=9090"),
         after=EXAMPLE_INSTALLED),
    Case("insert_sshd_port_behind_live_port", SSHD,
         dict(anchor="Port ", after=True, at_line_start=True, comment=["#"], line="Port 2222"),
         after=SSHD_PORT, line=line_number(SSHD_PORT, b"Port 2222")),
    Case("insert_present_line_is_no_change", SSHD_PORT,
         dict(anchor="Port ", after=True, comment=["#"], line="Port 2222"),
         changed=False, line=line_number(SSHD_PORT, b"Port 2222")),
    Case("insert_once_false_adds_a_copy", SSHD_PORT,
         dict(anchor="Port ", after=True, comment=["#"], line="Port 2222", once=False),
         after=SSHD_PORT.replace(b"Port 2222\n", b"Port 2222\nPort 2222\n"), again=False),
    Case("insert_line_that_looks_like_an_option", b"a=1\n",
         dict(line="--dry-run"), after=b"--dry-run\na=1\n"),
    Case("insert_utf16_file_keeps_mark_and_breaks", "\ufeff[x]\r\na=1\r\n".encode("utf-16le"),
         dict(section_begin="[x]", after=True, line="b=\u00e9"),
         after="\ufeff[x]\r\na=1\r\nb=\u00e9\r\n".encode("utf-16le"), env=dict(LC_ALL="C.UTF-8")),
    Case("remove_the_inserted_line", SSHD_PORT,
         dict(state="absent", line="Port 2222"), after=SSHD),
    Case("remove_missing_line_is_no_change", SSHD,
         dict(state="absent", line="Port 2222"), changed=False, needs=["remove-no-change"]),
    Case("remove_all_copies", b"a\nX11Forwarding yes\nb\nX11Forwarding yes\n",
         dict(state="absent", all=True, line="X11Forwarding yes"), after=b"a\nb\n", needs=["remove-all"]),
    Case("remove_from_missing_file_is_no_change", None,
         dict(state="absent", line="Port 2222"), changed=False, rc=None),
    Case("set_replaces_first_live_line", SSHD,
         dict(set=True, anchor="PermitRootLogin", comment=["#"], line="PermitRootLogin no"),
         after=SSHD.replace(b"\nPermitRootLogin yes\n", b"\nPermitRootLogin no\n"), needs=["set"],
         line=line_number(SSHD, b"PermitRootLogin yes")),
    Case("set_adds_missing_setting_at_section_start", PHP,
         dict(set=True, section="Date", anchor="date.timezone", comment=[";"], line="date.timezone = UTC"),
         after=PHP.replace(b"[Date]\n", b"[Date]\ndate.timezone = UTC\n"), needs=["set", "ini"]),
    Case("set_regex_in_ini_section", PHP,
         dict(set=True, section="PHP", anchor=r"^memory_limit\s*=", regex=True, comment=[";"],
              line="memory_limit = 256M"),
         after=PHP.replace(b"\nmemory_limit = 128M\n", b"\nmemory_limit = 256M\n"),
         needs=["set", "ini", "regex"]),
    Case("ini_section_past_bracketed_continuation", UNIT,
         dict(section="service", anchor="Restart=", after=True, comment=["#", ";"],
              line="Environment=APP_MODE=fleet"),
         after=UNIT.replace(b"Restart=on-failure\n", b"Restart=on-failure\nEnvironment=APP_MODE=fleet\n"),
         needs=["ini"]),
    Case("validate_accepts_good_rule", OPS,
         dict(validate="/usr/sbin/visudo -cf %s", after=True, line=GOOD_RULE),
         after=OPS + GOOD_RULE.encode() + b"\n", needs=["validate"]),
    Case("check_mode_reports_change_writes_nothing", SSHD,
         dict(anchor="Port ", after=True, comment=["#"], line="Port 2222"),
         check=True, diff=True, line=line_number(SSHD_PORT, b"Port 2222"),
         hunks=[("\n#Port 22\nPort 22\n#AddressFamily any\n#ListenAddress 0.0.0.0\n#ListenAddress ::\n",
                 "\n#Port 22\nPort 22\nPort 2222\n#AddressFamily any\n#ListenAddress 0.0.0.0\n#ListenAddress ::\n")]),
    Case("check_mode_without_change", SSHD_PORT,
         dict(anchor="Port ", after=True, comment=["#"], line="Port 2222"),
         changed=False, check=True, diff=True, hunks=[]),
    Case("check_mode_runs_validate", OPS,
         dict(validate="/usr/sbin/visudo -cf %s", after=True, line=BAD_RULE),
         changed=False, failed=True, rc=9, check=True, needs=["validate"]),
    Case("diff_of_real_run", SSHD,
         dict(anchor="Port ", after=True, comment=["#"], line="Port 2222"),
         after=SSHD_PORT, diff=True,
         hunks=[("\n#Port 22\nPort 22\n#AddressFamily any\n#ListenAddress 0.0.0.0\n#ListenAddress ::\n",
                 "\n#Port 22\nPort 22\nPort 2222\n#AddressFamily any\n#ListenAddress 0.0.0.0\n#ListenAddress ::\n")]),
    Case("missing_section_begin_fails", APP,
         dict(section_begin="[server]", section_end="[", line="port=1"),
         changed=False, failed=True, rc=4, msg="section begin"),
    Case("missing_file_without_create_fails", None, dict(line="a=1"), changed=False, failed=True, rc=2),
    Case("line_with_a_break_is_refused", b"a=1\n", dict(line="b=2\nc=3"),
         changed=False, failed=True, rc=None, msg="line break"),
    Case("set_without_anchor_is_refused", b"a=1\n", dict(set=True, line="b=2"),
         changed=False, failed=True, rc=None, msg="anchor"),
    Case("set_with_absent_is_refused", b"a=1\n", dict(set=True, anchor="a", state="absent", line="a=2"),
         changed=False, failed=True, rc=None, msg="state=present"),
    Case("validate_without_placeholder_is_refused", OPS,
         dict(validate="/usr/sbin/visudo -c", line=GOOD_RULE), changed=False, failed=True, rc=None, msg="%s"),
    Case("section_with_section_begin_is_refused", PHP,
         dict(section="PHP", section_begin="[PHP]", line="a=1"), changed=False, failed=True, rc=None,
         msg="mutually exclusive"),
]


class ModuleRun:
    """Runs the module file with its arguments as Ansible passes them."""

    def __init__(self, test):
        self.test = test
        self.python = ansible_python() or [sys.executable]

    def __call__(self, params, check=False, diff=False, env=None, wrap=()):
        args = dict(params, executable=TOOL, _ansible_check_mode=check, _ansible_diff=diff)
        args_file = os.path.join(self.test.dir, "args.json")
        with open(args_file, "w") as f:
            json.dump({"ANSIBLE_MODULE_ARGS": args}, f)
        run_env = dict(os.environ, ADDLINE_REGISTRY_ROOT=self.test.registry, **(env or {}))
        proc = subprocess.run(list(wrap) + self.python + [MODULE, args_file], capture_output=True,
                              text=True, env=run_env, cwd=self.test.dir)
        try:
            result = json.loads(proc.stdout)
        except ValueError:
            self.test.fail("the module printed no result (exit %d): %s %s" % (
                proc.returncode, proc.stdout, proc.stderr))
        self.test.assertEqual(proc.returncode, 1 if result.get("failed") else 0, result)
        undocumented = set(result) - set(DOCS["RETURN"]) - COMMON_RESULT_KEYS
        self.test.assertFalse(undocumented, "keys missing from RETURN: %s" % sorted(undocumented))
        return result


class ModuleTest(unittest.TestCase):
    def setUp(self):
        self.dir = os.path.realpath(tempfile.mkdtemp(prefix="addline-module-"))
        self.addCleanup(shutil.rmtree, self.dir)
        self.registry = os.path.join(self.dir, "registry")
        os.makedirs(os.path.join(self.registry, "HKEY_LOCAL_MACHINE"))
        self.run_module = ModuleRun(self)

    def write(self, name, content, mode=0o644):
        path = os.path.join(self.dir, name)
        with open(path, "wb") as f:
            f.write(content)
        os.chmod(path, mode)
        return path

    def read(self, path):
        with open(path, "rb") as f:
            return f.read()

    def skip_without(self, *needs):
        reason = tool_features.missing(needs, FEATURES)
        if reason:
            self.skipTest(reason)

    def test_cases(self):
        for case in CASES:
            with self.subTest(case.name):
                reason = tool_features.missing(case.needs, FEATURES)
                if reason:
                    print("%s: skipped, %s" % (case.name, reason))
                    continue
                self.run_case(case)

    def run_case(self, case):
        path = os.path.join(self.dir, case.name + ".conf")
        if case.before is not None:
            self.write(os.path.basename(path), case.before)
        params = dict(case.params, path=path)
        result = self.run_module(params, check=case.check, diff=case.diff, env=case.env)
        self.assertEqual(bool(result.get("failed")), case.failed, result)
        self.assertEqual(result.get("changed", False), case.changed, result)
        self.assertEqual(result.get("rc"), case.rc, result)
        if case.msg is not None:
            self.assertIn(case.msg, result["msg"], result)
        if case.line is not None:
            self.assertEqual(result.get("line"), case.line, result)
        expected = case.before if case.after is None or case.check else case.after
        if expected is None:
            self.assertFalse(os.path.lexists(path), "the module made %s" % path)
        else:
            self.assertEqual(self.read(path), expected)
        if case.hunks is not None:
            self.assertEqual([(h["before"], h["after"]) for h in result["diff"]], case.hunks)
        if case.changed and case.again and not case.check:
            again = self.run_module(params, diff=case.diff, env=case.env)
            self.assertFalse(again["changed"], again)
            self.assertEqual(self.read(path), expected)

    def test_diff_hunks_rebuild_the_new_content(self):
        """The hunks made of the tool's unified diff turn the old content
        into the new one, line breaks and a missing last break included."""
        rows = [
            ("crlf_last_line_without_break", b"[a]\r\nx=1\r\ny=2",
             ["insert", "-b", "[a]", "-e", "[", "--end-optional", "-A"], "z=3"),
            ("removal", SSHD_PORT, ["remove"], "Port 2222"),
            ("middle_of_a_long_file", b"".join(b"k%d=%d\n" % (i, i) for i in range(40)),
             ["insert", "-a", "k20=", "-A"], "k20b=1"),
        ]
        for name, content, command, line in rows:
            with self.subTest(name):
                path = self.write(name, content)
                new = subprocess.run([TOOL] + command + ["-n", path, line], capture_output=True,
                                     check=True).stdout
                diff = subprocess.run([TOOL] + command + ["-n", "--diff", path, line],
                                      capture_output=True, check=True).stdout
                text = content.decode()
                hunks = ADDLINE.diff_hunks(diff.decode(), path)
                self.assertTrue(hunks)
                for hunk in hunks:
                    self.assertEqual(text.count(hunk["before"]), 1, hunk)
                    text = text.replace(hunk["before"], hunk["after"])
                self.assertEqual(text.encode(), new)

    def test_refused_content_leaves_file_and_reports_validator(self):
        self.skip_without("validate")
        path = self.write("ops", OPS, 0o440)
        before = os.stat(path)
        result = self.run_module(dict(path=path, line=BAD_RULE, after=True,
                                      validate="/usr/sbin/visudo -cf %s"))
        self.assertTrue(result["failed"])
        self.assertEqual(result["rc"], 9)
        self.assertIn("syntax error", result["stderr"])
        after = os.stat(path)
        self.assertEqual((after.st_ino, after.st_mode), (before.st_ino, before.st_mode))
        self.assertEqual(sorted(os.listdir(self.dir)), ["args.json", "ops", "registry"])

    def test_validate_is_not_a_shell_command(self):
        # With a shell, `;` would run the second command and make the
        # marker; the tool hands every word to the first one instead.
        self.skip_without("validate")
        path = self.write("ops", OPS)
        marker = os.path.join(self.dir, "marker")
        result = self.run_module(dict(path=path, line=GOOD_RULE,
                                      validate="/usr/bin/test -s %%s ; /usr/bin/touch %s" % marker))
        self.assertTrue(result["failed"], result)
        self.assertFalse(os.path.exists(marker))
        self.assertEqual(self.read(path), OPS)

    def test_numbered_backups_keep_every_old_content(self):
        self.skip_without("backup-control")
        path = self.write("sshd_config", SSHD)
        first = self.run_module(dict(path=path, line="Port 2222", anchor="Port ", after=True,
                                     comment=["#"], backup=True))
        self.assertEqual(first["backup_file"], path + ".~1~")
        self.assertEqual(self.read(first["backup_file"]), SSHD)
        unchanged = self.run_module(dict(path=path, line="Port 2222", backup=True))
        self.assertNotIn("backup_file", unchanged)
        second = self.run_module(dict(path=path, state="absent", line="Port 2222", backup=True))
        self.assertEqual(second["backup_file"], path + ".~2~")
        self.assertEqual(self.read(second["backup_file"]), SSHD_PORT)
        self.assertEqual(self.read(path + ".~1~"), SSHD)

    def test_created_file_gets_mode_owner_group_from_the_tool(self):
        self.skip_without("mode")
        path = os.path.join(self.dir, "sudoers.d", "deploy")
        os.mkdir(os.path.dirname(path))
        owner = {} if not IS_ROOT else dict(owner="nobody", group="nogroup")
        result = self.run_module(dict(path=path, create=True, mode="0440", line=GOOD_RULE,
                                      validate="/usr/sbin/visudo -cf %s", **owner))
        self.assertTrue(result["changed"], result)
        st = os.stat(path)
        self.assertEqual(stat.S_IMODE(st.st_mode), 0o440)
        if IS_ROOT:
            self.assertEqual((st.st_uid, st.st_gid), (65534, 65534))
        self.assertEqual(self.read(path), GOOD_RULE.encode() + b"\n")
        again = self.run_module(dict(path=path, create=True, mode="0440", line=GOOD_RULE, **owner))
        self.assertFalse(again["changed"], again)

    def test_check_mode_does_not_create(self):
        self.skip_without("check")
        path = os.path.join(self.dir, "new.conf")
        result = self.run_module(dict(path=path, create=True, mode="0600", line="a=1"), check=True)
        self.assertTrue(result["changed"], result)
        self.assertFalse(os.path.lexists(path))

    def test_mode_of_existing_file_is_set_after_the_tool(self):
        path = self.write("sshd_config", SSHD_PORT, 0o644)
        result = self.run_module(dict(path=path, line="Port 2222", mode="u=rw,g=r,o="))
        self.assertTrue(result["changed"], result)
        self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o640)
        self.assertEqual(self.read(path), SSHD_PORT)
        checked = self.run_module(dict(path=path, line="Port 2222", mode="0600"), check=True) \
            if "check" in FEATURES else None
        if checked is not None:
            self.assertTrue(checked["changed"], checked)
            self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o640)
        again = self.run_module(dict(path=path, line="Port 2222", mode="0640"))
        self.assertFalse(again["changed"], again)

    def test_link_stays_and_its_target_gets_line_and_mode(self):
        target = self.write("real.conf", b"a=1\n", 0o644)
        link = os.path.join(self.dir, "link.conf")
        os.symlink("real.conf", link)
        result = self.run_module(dict(path=link, line="b=2", after=True, mode="0600"))
        self.assertTrue(result["changed"], result)
        self.assertTrue(os.path.islink(link))
        self.assertEqual(self.read(target), b"a=1\nb=2\n")
        self.assertEqual(stat.S_IMODE(os.stat(target).st_mode), 0o600)

    def test_change_log_records_the_line_for_undo(self):
        os.makedirs(os.path.join(self.registry, "HKEY_LOCAL_MACHINE", "Software", "Demo"))
        path = self.write("example.ini", EXAMPLE)
        result = self.run_module(dict(path=path, section_begin="[General]", section_end="[",
                                      anchor="port=", after=True, comment=[";"], line="port2=9090",
                                      log_key="Software\\Demo", log_value="Changes"))
        self.assertTrue(result["changed"], result)
        env = dict(os.environ, ADDLINE_REGISTRY_ROOT=self.registry)
        logged = subprocess.run([TOOL, "log", "--log-key", "Software\\Demo", "--log-value",
                                 "Changes", "--json"], capture_output=True, text=True, env=env)
        records = json.loads(logged.stdout)
        self.assertEqual([(r["confFile"], r["line"]) for r in records], [(path, "port2=9090")])
        subprocess.run([TOOL, "undo", "--log-key", "Software\\Demo", "--log-value", "Changes"],
                       check=True, env=env)
        self.assertEqual(self.read(path), EXAMPLE)

    def test_held_file_is_waited_for(self):
        path = self.write("app.conf", APP)
        holder = subprocess.Popen([sys.executable, "-c", HOLDER, path], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, text=True)
        self.addCleanup(holder.stdout.close)
        self.addCleanup(holder.wait)
        self.addCleanup(holder.stdin.close)
        self.assertEqual(holder.stdout.readline(), "held\n")
        held = self.run_module(dict(path=path, line="x=1", wait=0))
        self.assertEqual((held["failed"], held["rc"]), (True, 2), held)
        self.assertEqual(self.read(path), APP)
        # The holder lets go while the module waits.
        release = threading.Timer(1, holder.stdin.close)
        release.start()
        self.addCleanup(release.cancel)
        waited = self.run_module(dict(path=path, line="x=1", wait=20))
        self.assertTrue(waited["changed"], waited)
        self.assertEqual(self.read(path), b"x=1\r\n" + APP)

    def test_documentation_agrees_with_the_arguments(self):
        rendered = subprocess.run(["ansible-doc", "--json", "-t", "module", "addline.files.addline"],
                                  capture_output=True, text=True, env=self.collection_env())
        self.assertEqual(rendered.returncode, 0, rendered.stderr)
        doc = json.loads(rendered.stdout)["addline.files.addline"]["doc"]
        arguments = dict(copy.deepcopy(ADDLINE.ARGUMENT_SPEC), **FILE_COMMON_ARGUMENTS)
        self.assertEqual(sorted(doc["options"]), sorted(arguments))
        for name, option in doc["options"].items():
            with self.subTest(name):
                argument = arguments[name]
                self.assertEqual(option.get("type", "str"), argument.get("type", "str"))
                self.assertEqual(option.get("default"), argument.get("default"))
                self.assertEqual(option.get("choices"), argument.get("choices"))
                self.assertEqual(option.get("elements"), argument.get("elements"))
                self.assertEqual(sorted(option.get("aliases", [])), sorted(argument.get("aliases", [])))
                self.assertEqual(bool(option.get("required")), bool(argument.get("required")))
        text = subprocess.run(["ansible-doc", "addline.files.addline"], capture_output=True,
                              text=True, env=self.collection_env())
        self.assertEqual(text.returncode, 0, text.stderr)
        for example in ("visudo -cf %s", "sshd_config", "php.ini", "section: Service"):
            self.assertIn(example, text.stdout)
        role = subprocess.run(["ansible-doc", "-t", "role", "addline.files.install"],
                              capture_output=True, text=True, env=self.collection_env())
        self.assertEqual(role.returncode, 0, role.stderr)
        self.assertIn("addline_package_file", role.stdout)

    def collection_env(self):
        """An environment whose collection path holds this collection."""
        root = os.path.join(self.dir, "collections")
        link = os.path.join(root, "ansible_collections", "addline", "files")
        if not os.path.exists(link):
            os.makedirs(os.path.dirname(link))
            os.symlink(COLLECTION, link)
        return dict(os.environ, ANSIBLE_COLLECTIONS_PATH=root, ANSIBLE_HOME=os.path.join(self.dir, "home"))

    def test_examples_run(self):
        """Every documentation example on a copy of the file it names: the
        first run changes it, the second does not."""
        copies = {
            "/etc/ssh/sshd_config": SSHD,
            "/etc/sudoers.d/deploy": None,
            "/etc/php/8.2/fpm/php.ini": PHP,
            "/etc/systemd/system/app.service": UNIT,
            "/opt/demo/demo.ini": EXAMPLE,
        }
        os.makedirs(os.path.join(self.registry, "HKEY_LOCAL_MACHINE", "Software", "Demo"))
        # sshd -t needs its privilege separation directory; a private /run
        # gives it one without touching the machine's.
        wrap = ("unshare", "--mount", "--propagation", "private", "sh", "-c",
                'mount -t tmpfs -o mode=0755 run /run && mkdir /run/sshd && exec "$@"', "-")
        contents = {}
        for task in DOCS["EXAMPLES"]:
            params = dict(task["addline.files.addline"])
            with self.subTest(task["name"]):
                needs = {"set"} if params.get("set") else set()
                needs |= {name for name, key in (("regex", "regex"), ("ini", "section"),
                                                  ("validate", "validate"), ("remove-all", "all"),
                                                  ("mode", "create"), ("backup-control", "backup"))
                          if params.get(key)}
                reason = tool_features.missing(needs, FEATURES)
                if reason:
                    print("example %r: skipped, %s" % (task["name"], reason))
                    continue
                validated = ArgumentSpecValidator(
                    dict(ADDLINE.ARGUMENT_SPEC, **FILE_COMMON_ARGUMENTS),
                    mutually_exclusive=ADDLINE.MUTUALLY_EXCLUSIVE, required_if=ADDLINE.REQUIRED_IF,
                    required_together=ADDLINE.REQUIRED_TOGETHER).validate(params)
                self.assertEqual([str(e) for e in validated.errors], [])
                name = params["path"]
                path = os.path.join(self.dir, name.strip("/").replace("/", "_"))
                if name not in contents and copies[name] is not None:
                    self.write(os.path.basename(path), copies[name])
                params["path"] = path
                needs_run = "sshd" in params.get("validate", "")
                if (needs_run or "owner" in params) and not IS_ROOT:
                    print("example %r: skipped, it needs root" % task["name"])
                    continue
                first = self.run_module(params, wrap=wrap if needs_run else ())
                self.assertTrue(first["changed"], first)
                contents[name] = self.read(path)
                second = self.run_module(params, wrap=wrap if needs_run else ())
                self.assertFalse(second["changed"], second)
                self.assertEqual(self.read(path), contents[name])


if __name__ == "__main__":
    unittest.main(verbosity=2)
