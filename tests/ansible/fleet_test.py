#!/usr/bin/env python3
"""The collection over Ansible's real transport: ansible-playbook over SSH,
as root with a key, against a fleet of eight hosts on this machine. Each
host is an sshd of its own on a loopback address, in a mount namespace of
its own (fleet/host.sh), so that each has its own /srv with its files and
registry stand-in, and its own package database for the role's install.

The play installs the package built by the packaging test with the role
addline.files.install, then inserts, sets, removes and validates:
- a check run (--check --diff) reports a change on every host, shows the
  hunks and changes no byte; the real run then shows the same hunks;
- the first real run reports changes on every host, the second none;
- the one host whose app.conf lacks its section fails there alone, and the
  others carry on to the end;
- every host's files hold the bytes that the packaged tool, run here on
  the same input, gives.
All processes of the hosts are ended and their mounts go with them, also
when a step fails.

Tasks that need a feature that the tool lacks are skipped by their tags
(tool_features.py), and the test says which.

    fleet_test.py PACKAGE WORK_DIR     (exit status 77: cannot run here)
"""
import atexit
import json
import os
import random
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
PLAYS = os.path.join(HERE, "fleet")
FIXTURES = os.path.join(HERE, "fixtures")
sys.path.insert(0, HERE)
import tool_features  # noqa: E402

HOSTS = 8
BROKEN = "fleet8"  # its app.conf lacks the [main] section
OPS_RULE = "%ops ALL=(root) NOPASSWD: /usr/bin/journalctl -u nginx.service"
DEPLOY_RULE = "%deploy ALL=(root) NOPASSWD: /usr/bin/systemctl restart app.service"

# Each host's files under /srv: the path there, the fixture, its mode.
FILES = {
    "etc/ssh/sshd_config": ("sshd_config", 0o644),
    "etc/app/app.conf": ("app.conf", 0o644),
    "etc/sudoers.d/ops": ("ops", 0o440),
    "etc/php/8.2/fpm/php.ini": ("php.ini", 0o644),
    "etc/systemd/system/app.service": ("app.service", 0o644),
}
# What the play does, as the tool's own command lines run here: the
# features the step needs (the same as its task's tags), the file under
# /srv, the command with its options, LINE. The broken host stops at the
# step on app.conf.
STEPS = [
    ((), "etc/ssh/sshd_config", ["insert", "--once", "-a", "Port ", "-A", "--at-line-start", "-c", "#"],
     "Port 2222"),
    (("set", "regex", "validate"), "etc/ssh/sshd_config",
     ["set", "-E", "-a", r"^PermitRootLogin\s", "-c", "#"], "PermitRootLogin prohibit-password"),
    (("remove-no-change",), "etc/ssh/sshd_config", ["remove"], "X11Forwarding yes"),
    ((), "etc/app/app.conf", ["insert", "--once", "-b", "[main]", "-e", "[", "-a", "listen=", "-A", "-c", ";"],
     "listen2=8443"),
    (("validate",), "etc/sudoers.d/ops", ["insert", "--once", "-A"], OPS_RULE),
    (("mode", "validate"), "etc/sudoers.d/deploy", ["insert", "--once", "--create"], DEPLOY_RULE),
    (("set", "ini", "regex"), "etc/php/8.2/fpm/php.ini",
     ["set", "--ini", "PHP", "-E", "-a", r"^memory_limit\s*=", "-c", ";"], "memory_limit = 256M"),
    (("set", "ini"), "etc/php/8.2/fpm/php.ini",
     ["set", "--ini", "Date", "-a", "date.timezone", "-c", ";"], "date.timezone = UTC"),
    (("ini",), "etc/systemd/system/app.service",
     ["insert", "--once", "--ini", "Service", "-a", "Restart=", "-A", "-c", "#", "-c", ";"],
     "Environment=APP_MODE=fleet"),
]
BROKEN_STEP = 3
FEATURE_TAGS = sorted(set(tool_features.HELPED) | {"check", "json-diff", "json-line", "remove-no-change"})


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def skip(reason):
    print("skipped: " + reason)
    sys.exit(77)


def run(args, **kwargs):
    return subprocess.run(args, check=True, capture_output=True, text=True, **kwargs)


class Host:
    def __init__(self, index, address, port, directory):
        self.name = "fleet%d" % index
        self.address, self.port, self.dir = address, port, directory
        self.process = None
        self.namespace = None

    def path(self, name):
        """NAME under the host's own /srv, as seen from outside it."""
        return self.root("/srv/" + name)

    def root(self, path):
        """The absolute PATH as the host sees it, seen from outside it."""
        return "/proc/%d/root%s" % (self.process.pid, path)

    def pids(self):
        """Every process in the host's mount namespace."""
        found = []
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    if os.readlink("/proc/%s/ns/mnt" % entry) == self.namespace:
                        found.append(int(entry))
                except OSError:
                    pass
        return found


class Fleet:
    def __init__(self, work, tool):
        self.work, self.tool = work, tool
        self.hosts = []
        net = random.randrange(1, 255)
        for index in range(1, HOSTS + 1):
            address = "127.29.%d.%d" % (net, index)
            with socket.socket() as probe:
                probe.bind((address, 0))
                port = probe.getsockname()[1]
            self.hosts.append(Host(index, address, port, os.path.join(work, "hosts", "fleet%d" % index)))
        self.client_key = os.path.join(work, "client_key")
        self.known_hosts = os.path.join(work, "known_hosts")

    def prepare(self):
        run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "fleet-controller", "-f", self.client_key])
        known = []
        for host in self.hosts:
            ssh = os.path.join(host.dir, "ssh")
            os.makedirs(ssh)
            key = os.path.join(ssh, "ssh_host_ed25519_key")
            run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", host.name, "-f", key])
            shutil.copy(self.client_key + ".pub", os.path.join(ssh, "authorized_keys"))
            with open(os.path.join(ssh, "sshd_config"), "w") as f:
                f.write("ListenAddress %s:%d\n" % (host.address, host.port)
                        + "HostKey /srv/fleet/ssh/ssh_host_ed25519_key\n"
                        "AuthorizedKeysFile /srv/fleet/ssh/authorized_keys\n"
                        "PidFile none\n"
                        "PermitRootLogin prohibit-password\n"
                        "PasswordAuthentication no\n"
                        "KbdInteractiveAuthentication no\n"
                        "UsePAM no\n"
                        "MaxStartups 64\n"
                        "MaxSessions 64\n"
                        "Subsystem sftp /usr/lib/openssh/sftp-server\n")
            with open(key + ".pub") as f:
                known.append("[%s]:%d %s\n" % (host.address, host.port, " ".join(f.read().split()[:2])))
            srv = os.path.join(host.dir, "srv")
            for name, (source, mode) in FILES.items():
                if host.name == BROKEN and source == "app.conf":
                    source = "app-broken.conf"
                target = os.path.join(srv, name)
                os.makedirs(os.path.dirname(target), exist_ok=True)
                shutil.copy(os.path.join(FIXTURES, source), target)
                os.chmod(target, mode)
            # The key that the application's installer made.
            os.makedirs(os.path.join(srv, "registry", "HKEY_LOCAL_MACHINE", "Software", "Demo"))
            for top, dirs, _ in os.walk(srv):
                for d in dirs:
                    os.chmod(os.path.join(top, d), 0o755)
        with open(self.known_hosts, "w") as f:
            f.writelines(known)

    def start(self):
        for host in self.hosts:
            log = open(os.path.join(host.dir, "sshd.log"), "w")
            # The hosts die with the test, however it ends.
            host.process = subprocess.Popen(
                ["setpriv", "--pdeathsig", "KILL", "unshare", "--mount", "--propagation", "private",
                 os.path.join(PLAYS, "host.sh"), host.dir],
                stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
            log.close()
        deadline = time.monotonic() + 20
        for host in self.hosts:
            while True:
                if host.process.poll() is not None:
                    with open(os.path.join(host.dir, "sshd.log")) as f:
                        fail("%s did not start: %s" % (host.name, f.read()))
                try:
                    socket.create_connection((host.address, host.port), timeout=1).close()
                    break
                except OSError:
                    if time.monotonic() > deadline:
                        fail("%s does not listen on %s:%d" % (host.name, host.address, host.port))
                    time.sleep(0.05)
            host.namespace = os.readlink("/proc/%d/ns/mnt" % host.process.pid)
            if host.namespace == os.readlink("/proc/self/ns/mnt"):
                fail("%s shares this mount namespace" % host.name)

    def stop(self):
        """Ends every process of every host; their mounts go with their
        namespaces."""
        for sig in (signal.SIGTERM, signal.SIGKILL):
            left = [(host, pid) for host in self.hosts if host.namespace for pid in host.pids()]
            for _, pid in left:
                try:
                    os.kill(pid, sig)
                except ProcessLookupError:
                    pass
            deadline = time.monotonic() + 5
            while left and time.monotonic() < deadline:
                for host in self.hosts:
                    if host.process:
                        host.process.poll()
                left = [(host, pid) for host in self.hosts if host.namespace for pid in host.pids()]
                time.sleep(0.05)
            if not left:
                break
        for host in self.hosts:
            if host.process:
                host.process.wait()
        left = [pid for host in self.hosts if host.namespace for pid in host.pids()]
        if left:
            fail("processes of the fleet are left: %s" % left)

    def configure_ansible(self, collections):
        inventory = {"all": {"children": {"fleet": {
            "hosts": {h.name: {"ansible_host": h.address, "ansible_port": h.port} for h in self.hosts},
            "vars": {
                "ansible_connection": "ssh",
                "ansible_user": "root",
                "ansible_ssh_private_key_file": self.client_key,
                "ansible_python_interpreter": "/usr/bin/python3",
                "ansible_remote_tmp": "/srv/fleet/ansible-tmp",
            }}}}}
        inventory_path = os.path.join(self.work, "inventory.json")
        with open(inventory_path, "w") as f:
            json.dump(inventory, f)
        # A short directory: the control sockets' paths have a small limit.
        control = tempfile.mkdtemp(prefix="fleet-cp-")
        atexit.register(shutil.rmtree, control, True)
        config = os.path.join(self.work, "ansible.cfg")
        with open(config, "w") as f:
            f.write("[defaults]\n"
                    "inventory = %s\n"
                    "forks = %d\n"
                    "host_key_checking = True\n"
                    "stdout_callback = fleet_report\n"
                    "callback_plugins = %s\n"
                    "retry_files_enabled = False\n"
                    "[ssh_connection]\n"
                    "pipelining = True\n"
                    "control_path_dir = %s\n"
                    "ssh_args = -o ControlMaster=auto -o ControlPersist=15s -o BatchMode=yes"
                    " -o StrictHostKeyChecking=yes -o UserKnownHostsFile=%s\n"
                    % (inventory_path, HOSTS, os.path.join(PLAYS, "callback_plugins"), control,
                       self.known_hosts))
        home = os.path.join(self.work, "ansible-home")
        self.env = dict(os.environ, ANSIBLE_CONFIG=config, ANSIBLE_HOME=home,
                        ANSIBLE_LOCAL_TEMP=os.path.join(home, "tmp"),
                        ANSIBLE_COLLECTIONS_PATH=collections, ANSIBLE_COLLECTIONS_SCAN_SYS_PATH="false",
                        ANSIBLE_NOCOLOR="1", ANSIBLE_FORCE_COLOR="0")

    def playbook(self, name, *args, skip_tags=()):
        """Runs the playbook NAME; its json callback's report."""
        # The run, its forks and their ssh clients end with the test.
        command = ["setpriv", "--pdeathsig", "KILL", "ansible-playbook", os.path.join(PLAYS, name), "-e",
                   "fleet_package=%s" % self.package] + list(args)
        if skip_tags:
            command += ["--skip-tags", ",".join(skip_tags)]
        proc = subprocess.run(command, capture_output=True, text=True, env=self.env)
        self.runs = getattr(self, "runs", 0) + 1
        label = "-".join(["%d" % self.runs, name.split(".")[0]] + [a.strip("-") for a in args])
        with open(os.path.join(self.work, "run-%s.json" % label), "w") as f:
            f.write(proc.stdout)
        try:
            report = json.loads(proc.stdout)
        except ValueError:
            fail("ansible-playbook %s %s printed no report (exit %d): %s %s" % (
                name, " ".join(args), proc.returncode, proc.stdout[-2000:], proc.stderr[-2000:]))
        return report


def results(report, task_name=None):
    """{(task name, host): result} of a report's tasks."""
    found = {}
    for play in report["plays"]:
        for task in play["tasks"]:
            name = task["task"]["name"]
            if task_name is None or name == task_name:
                for host, result in task["hosts"].items():
                    found[(name, host)] = result
    return found


def edit_tasks(report):
    """The names of the tasks of the edit play that ran, in their order."""
    names = []
    for play in report["plays"]:
        if play["play"]["name"] == "Edit the configuration":
            names += [t["task"]["name"] for t in play["tasks"]]
    return names


def main():
    if len(sys.argv) != 3:
        fail("usage: fleet_test.py PACKAGE WORK_DIR")
    package, work = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    if os.geteuid() != 0:
        skip("the hosts' sshd and mount namespaces need root")
    for program in ("ansible-playbook", "ansible-galaxy", "ssh", "ssh-keygen", "unshare", "setpriv",
                    "/usr/sbin/sshd", "/usr/sbin/visudo", "dpkg-deb"):
        if not shutil.which(program):
            skip("%s is not installed (scripts/install-deps.sh installs it)" % program)
    if not os.path.isfile(package):
        fail("no package %s" % package)

    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    before = machine_state()

    # The packaged tool, unpacked here: the reference for the bytes, and
    # the judge of what the hosts' tool can do.
    local = os.path.join(work, "local")
    run(["dpkg-deb", "-x", package, local])
    tool = os.path.join(local, "usr", "bin", "addline")
    features = tool_features.probe(tool)
    lacking = [f for f in FEATURE_TAGS if f not in features]
    if lacking:
        print("the packaged tool lacks %s: the tasks and runs that need them are skipped"
              % ", ".join(lacking))

    # The collection as users get it: built into a tarball and installed.
    dist = os.path.join(work, "dist")
    run(["ansible-galaxy", "collection", "build", os.path.join(REPO, "ansible"), "--output-path", dist])
    tarballs = os.listdir(dist)
    collections = os.path.join(work, "collections")
    run(["ansible-galaxy", "collection", "install", "--offline", "-p", collections,
         os.path.join(dist, tarballs[0])], env=dict(os.environ, ANSIBLE_HOME=os.path.join(work, "galaxy")))

    fleet = Fleet(work, tool)
    fleet.package = package
    fleet.prepare()
    atexit.register(fleet.stop)
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, lambda signum, frame: sys.exit(128 + signum))
    fleet.start()
    fleet.configure_ansible(collections)
    try:
        check_fleet(fleet, features, lacking)
    finally:
        fleet.stop()
    after = machine_state()
    if after != before:
        fail("the machine outside the hosts changed: %s -> %s" % (before, after))
    print("ok: %d hosts over SSH" % HOSTS)


def machine_state():
    """What the hosts' work would leave on this machine if it escaped
    their namespaces: the entries of /srv, the package's tool and cache."""
    state = {"srv": sorted(os.listdir("/srv")) if os.path.isdir("/srv") else None}
    for path in ("/usr/bin/addline", "/var/cache/addline", "/srv/registry"):
        try:
            st = os.lstat(path)
            state[path] = (st.st_ino, st.st_mtime_ns)
        except FileNotFoundError:
            state[path] = None
    return state


def expected_files(fleet, features):
    """{host name: {file: bytes}}: the files that the packaged tool makes
    here of each host's input, by the steps whose features it has."""
    expected = {}
    for host in fleet.hosts:
        scratch = os.path.join(fleet.work, "expected", host.name)
        shutil.copytree(os.path.join(host.dir, "srv"), scratch)
        for index, (needs, name, command, line) in enumerate(STEPS):
            if host.name == BROKEN and index >= BROKEN_STEP:
                break
            if set(needs) <= features:
                local = subprocess.run([fleet.tool] + command + [os.path.join(scratch, name), line],
                                       capture_output=True, text=True)
                if local.returncode != 0:
                    fail("the tool here: %s: %s" % (" ".join(command), local.stderr))
        expected[host.name] = {}
        for name in list(FILES) + ["etc/sudoers.d/deploy"]:
            path = os.path.join(scratch, name)
            if os.path.exists(path):
                with open(path, "rb") as f:
                    expected[host.name][name] = f.read()
    return expected


def host_files(host):
    found = {}
    for name in list(FILES) + ["etc/sudoers.d/deploy"]:
        path = host.path(name)
        if os.path.exists(path):
            with open(path, "rb") as f:
                found[name] = f.read()
    return found


def fixtures_of(host):
    found = {}
    for name in FILES:
        with open(os.path.join(host.dir, "srv", name), "rb") as f:
            found[name] = f.read()
    return found


def check_fleet(fleet, features, lacking):
    names = [h.name for h in fleet.hosts]
    others = [n for n in names if n != BROKEN]
    skip_tags = [t for t in FEATURE_TAGS if t in lacking]

    # The role: the package goes onto every host, in the host's own /usr.
    report = fleet.playbook("install.yml")
    stats = report["stats"]
    for name in names:
        if stats[name]["failures"] or stats[name]["unreachable"] or not stats[name]["changed"]:
            fail("the role on %s: %s" % (name, stats[name]))
    for host in fleet.hosts:
        if not os.path.isfile(host.root("/usr/bin/addline")):
            fail("%s has no /usr/bin/addline" % host.name)

    # Check mode with diffs: every host would change, no byte changes.
    check_hunks = None
    if "check" in features:
        report = fleet.playbook("edit.yml", "--check", "--diff", skip_tags=skip_tags)
        check_outcome(report, names, others, expect_changes=True)
        check_hunks = hunks_of(report)
        for host in fleet.hosts:
            files = host_files(host)
            if files != fixtures_of(host):
                fail("check mode changed files of %s: %s" % (host.name, sorted(
                    n for n in files if files[n] != fixtures_of(host).get(n))))
            for (task, host_name), hunks in check_hunks.items():
                if host_name == host.name and not hunks:
                    fail("check mode on %s showed no hunks for %r" % (host.name, task))
    else:
        print("check run skipped: the tool lacks check")

    # The first run changes every host; the broken one fails alone.
    diff = ["--diff"] if "json-diff" in features else []
    report = fleet.playbook("site.yml", *diff, skip_tags=skip_tags)
    check_outcome(report, names, others, expect_changes=True)
    if check_hunks is not None and diff:
        real_hunks = hunks_of(report)
        if real_hunks != check_hunks:
            fail("the real run's hunks differ from the check run's: %s\n%s" % (real_hunks, check_hunks))
    expected = expected_files(fleet, features)
    for host in fleet.hosts:
        files = host_files(host)
        for name in sorted(set(files) | set(expected[host.name])):
            if files.get(name) != expected[host.name].get(name):
                fail("%s's %s is not what the tool makes here:\n%r\n%r" % (
                    host.name, name, files.get(name), expected[host.name].get(name)))
        if "etc/sudoers.d/deploy" in files:
            st = os.stat(host.path("etc/sudoers.d/deploy"))
            if (stat.S_IMODE(st.st_mode), st.st_uid, st.st_gid) != (0o440, 0, 0):
                fail("%s's sudoers drop-in has mode %o, owner %d:%d" % (
                    host.name, st.st_mode, st.st_uid, st.st_gid))
    check_change_logs(fleet, others)

    # The second run changes nothing; the broken host fails again.
    report = fleet.playbook("site.yml", *diff, skip_tags=skip_tags)
    check_outcome(report, names, others, expect_changes=False)
    for host in fleet.hosts:
        if host_files(host) != expected[host.name]:
            fail("the second run changed files of %s" % host.name)
    check_change_logs(fleet, others)

    if "check" in features:
        report = fleet.playbook("site.yml", "--check", "--diff", skip_tags=skip_tags)
        check_outcome(report, names, others, expect_changes=False)
        shown = {key: hunks for key, hunks in hunks_of(report).items() if hunks}
        if shown:
            fail("check mode on the converged fleet shows hunks: %s" % shown)


def check_outcome(report, names, others, expect_changes):
    """Every host reached; the broken one failed at the task on app.conf,
    and no other host failed; the others went on to the play's last task;
    each of them changed something (or nothing)."""
    stats = report["stats"]
    tasks = set(edit_tasks(report))
    outcome = results(report)
    for name in names:
        host_stats = stats.get(name)
        if host_stats is None or host_stats["unreachable"]:
            fail("%s was not reached: %s" % (name, host_stats))
        failed = [task for (task, host), result in outcome.items() if host == name and result.get("failed")]
        reached_end = ("Every edit is done", name) in outcome
        if name == BROKEN:
            paths = [module_args(outcome[(task, name)]).get("path") for task in failed]
            if host_stats["failures"] != 1 or paths != ["/srv/etc/app/app.conf"] or reached_end:
                fail("%s did not fail on app.conf alone: %s %s" % (name, host_stats, failed))
            continue
        if failed:
            fail("%s failed: %s" % (name, {task: outcome[(task, name)].get("msg") for task in failed}))
        if not reached_end:
            fail("%s did not reach the end of the play" % name)
        changed = [task for (task, host), result in outcome.items()
                   if host == name and task in tasks and result.get("changed")]
        if expect_changes and not changed:
            fail("nothing changed on %s" % name)
        if not expect_changes and host_stats["changed"]:
            fail("%s changed again: %s" % (name, [task for (task, host), result in outcome.items()
                                                  if host == name and result.get("changed")]))


def module_args(result):
    return result.get("invocation", {}).get("module_args", {})


def hunks_of(report):
    """{(task, host): [(before, after), ...]} of the edit play's changed tasks."""
    found = {}
    tasks = set(edit_tasks(report))
    for (task, host), result in results(report).items():
        if task in tasks and result.get("changed") and "line" in module_args(result):
            found[(task, host)] = [(h.get("before"), h.get("after")) for h in result.get("diff", [])]
    return found


def check_change_logs(fleet, others):
    """Each host's own registry holds one record of its app.conf line."""
    for host in fleet.hosts:
        # Read in the host's own mount namespace: the tool walks the path of
        # the registry step by step and takes /proc/PID/root for the link it
        # reads as ("/"), which leads to this machine's /srv, not the host's.
        # The host's own tool, as the role installed it: the host has a /tmp
        # of its own, which hides a build directory under this machine's.
        env = dict(os.environ, ADDLINE_REGISTRY_ROOT="/srv/registry")
        logged = subprocess.run(["nsenter", "--target", str(host.process.pid), "--mount", "--",
                                 "/usr/bin/addline", "log", "--log-key", "Software\\Demo", "--log-value",
                                 "Changes", "--json"], capture_output=True, text=True, env=env)
        if host.name in others:
            if logged.returncode != 0:
                fail("%s's change log cannot be read: %s" % (host.name, logged.stderr))
            records = json.loads(logged.stdout)
            if [(r["confFile"], r["line"]) for r in records] != [("/srv/etc/app/app.conf", "listen2=8443")]:
                fail("%s's change log: %s" % (host.name, records))
        elif logged.returncode == 0 and json.loads(logged.stdout):
            fail("%s's change log has records: %s" % (host.name, logged.stdout))


if __name__ == "__main__":
    main()
