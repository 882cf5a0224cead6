#!/usr/bin/python
# -*- coding: utf-8 -*-

# Copyright (c) 2026 The addline developers
# MIT License (see LICENSE in the collection)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: addline
short_description: Put a line into a configuration file, or take it out, where the file's own markers say
version_added: "1.0.0"
description:
  - Runs the C(addline) tool on the target to insert one line into a text configuration file, to replace
    the line of a setting (I(set=true)), or to take a line out again (I(state=absent)).
  - The place is found by text markers in the file itself. An optional section narrows the search, an INI
    or systemd section (I(section)), or the lines between a line holding I(section_begin) and the next
    one holding I(section_end). Inside it the line goes in front of the first line holding I(anchor)
    or, with I(after=true), behind the last one; without an anchor, or when no line holds it, at the
    start or the end of the section.
  - Markers behind a comment marker (I(comment)) do not count, so a commented-out default such as
    C(#Port 22) is never taken for the setting.
  - The file keeps everything the change does not touch, to the byte - its line breaks (CR LF, LF or
    a mix), byte-order mark and encoding, its owner, mode and ACLs. The new content is written beside
    the file and renamed over it in one step, so a reader sees the old or the new file, never a part,
    and a change that another program makes to the file during the call is kept, not overwritten.
  - With I(once=true), the default, a line that is already there as a whole line is not added again,
    so running a task twice changes the file once.
  - Check mode runs the tool's dry run, with every check that the real run makes (I(validate)
    included), and reports what the real run would change; diff mode shows the changed lines.
requirements:
  - The C(addline) tool on the target, from the project's Debian package (the role
    C(addline.files.install) puts it there); C(man addline) describes every option, exit status
    and the JSON output that the module reads.
options:
  path:
    description:
      - The file to change. A symbolic link is followed; the link stays and the file it leads to gets
        the new content.
    type: path
    required: true
    aliases: [dest, destfile, name]
  line:
    description:
      - The line to put in (I(state=present)) or to take out (I(state=absent)), without a line break;
        it goes in with the file's own line break.
      - With I(state=absent), a whole line of the section equal to I(line) is taken out; a line that
        holds more, or holds it behind a comment marker, stays.
    type: str
    required: true
    aliases: [value]
  state:
    description:
      - Whether I(line) should be in the section (C(present)) or not (C(absent)).
      - C(absent) takes out the last copy of I(line) in the section, or with I(all=true) every copy,
        and changes nothing when there is none.
    type: str
    choices: [present, absent]
    default: present
  set:
    description:
      - Replace the first line of the section that holds I(anchor) (the last one with I(after=true))
        by I(line). When the section has no such line, I(line) goes in as an insertion would put it,
        so C(set) both changes a setting and adds a missing one.
      - A section that already holds I(line) in that place is left alone.
      - Needs I(anchor) and I(state=present).
    type: bool
    default: false
  anchor:
    description:
      - The text whose line the new line goes next to (in front of the first such line, or with
        I(after=true) behind the last one), or with I(set=true) the text of the line to replace.
      - A plain text that may stand anywhere in a live line (see I(at_line_start)), or with
        I(regex=true) a regular expression.
    type: str
  after:
    description:
      - Put the line behind the last line that holds I(anchor), or at the end of the section when no
        line does or there is no anchor, instead of in front of the first one (or at the start of the
        section).
    type: bool
    default: false
  regex:
    description:
      - I(anchor) is a regular expression in RE2 syntax, matched within the live part of each line
        (the part in front of a comment marker).
      - RE2 matches in time linear in the length of the text, whatever the expression; it has no
        back-references and no look-around.
    type: bool
    default: false
  section:
    description:
      - The INI or systemd section to search, by its name without the brackets (C(Service) for
        C([Service])), the lines behind the header line up to the next header line or the end of the
        file. Names match without regard to case; lines starting with C(;) or C(#) are comments, and an
        indented continuation line (behind a line ending in a backslash) is never taken for a header.
      - Cannot be combined with I(section_begin) or I(section_end).
    type: str
  section_begin:
    description:
      - The section starts behind the first live line holding this text (the whole file when not
        given). A file without such a line fails the task.
    type: str
  section_end:
    description:
      - The section ends in front of the first live line behind its begin that holds this text (the
        end of the file when not given). A file without such a line fails the task, unless
        I(end_optional=true).
    type: str
  end_optional:
    description:
      - When no line holding I(section_end) follows the section's begin, the section runs to the end
        of the file.
    type: bool
    default: false
  comment:
    description:
      - Texts that start a comment. Every search skips what a comment marker comments out, up to the
        end of its line; a text counts only where no marker stands in front of it on its line.
      - Give C(#) for sshd_config and sudoers, C(;) for php.ini, both for a systemd unit.
    type: list
    elements: str
    default: []
  ignore_case:
    description:
      - ASCII letters in the markers and the anchor match either case (sshd reads its keywords so).
    type: bool
    default: false
  at_line_start:
    description:
      - The markers and the anchor count only where they start a line, after blanks, so that an anchor
        C(port=) does not match C(support=).
    type: bool
    default: false
  once:
    description:
      - With I(state=present), change nothing when the section already holds I(line) as a whole line.
        Set it to C(false) to add a copy on every run.
    type: bool
    default: true
  all:
    description:
      - With I(state=absent), take out every copy of I(line) in the section, not only the last one.
    type: bool
    default: false
  encoding:
    description:
      - The encoding of a file without a byte-order mark; a mark always decides.
      - Without it the tool takes the codeset of the target's locale, in which every text goes in byte
        for byte. C(utf-8) also checks that the texts are valid UTF-8.
    type: str
    choices: [auto, utf-8, utf-16le, utf-16be, ansi]
  create:
    description:
      - Create the file when it does not exist, with I(mode), I(owner) and I(group) when they are
        given; otherwise a missing file fails the task.
    type: bool
    default: false
  backup:
    description:
      - Keep the old content in a numbered backup beside the file (C(FILE.~1~), C(FILE.~2~), ...) when
        the task changes it; earlier backups stay. I(backup_file) names it.
    type: bool
    default: false
  validate:
    description:
      - A command that checks the new content before it replaces the file, such as
        C(visudo -cf %s). C(%s), which must be there, stands for the path of the new content, a
        temporary file beside the file.
      - The command is split into words and run without a shell, so shell syntax (pipes, C(;),
        variables, redirections) has no effect.
      - When it exits with a status other than 0 the file is left as it was and the task fails with
        I(rc=9), the command's error output in I(stderr).
    type: str
  wait:
    description:
      - While another program holds the file, or when one changes it during the call, try again on what
        is there then for up to this many seconds before the task fails.
    type: float
    default: 10
  log_key:
    description:
      - Record the change in a change log, the registry value I(log_value) under the key
        C(HKEY_LOCAL_MACHINE\KEY) where KEY is I(log_key), so that C(addline undo) can take the line
        out again. The key must exist.
      - On Linux the registry is a directory tree, by default C(/var/lib/addline/registry); the
        environment variable C(ADDLINE_REGISTRY_ROOT) names another one (set it with the task's
        C(environment) keyword).
      - Needs I(log_value).
    type: str
  log_value:
    description:
      - The name of the change log value under I(log_key). Needs I(log_key).
    type: str
  executable:
    description:
      - The tool to run, when it is not the C(addline) found on the target's C(PATH).
    type: path
  unsafe_writes:
    description:
      - A file that cannot be replaced because it is a mount point (a bind-mounted C(/etc/hosts) in a
        container) is rewritten in place, which is not atomic. Other files are still replaced in one
        step.
    type: bool
    default: false
extends_documentation_fragment:
  - action_common_attributes
  - action_common_attributes.files
  - files
attributes:
  check_mode:
    support: full
  diff_mode:
    support: full
    details: The changed lines with a few lines around them, one hunk at a time.
  platform:
    platforms: posix
  safe_file_operations:
    support: full
  vault:
    support: none
notes:
  - Unlike M(ansible.builtin.lineinfile), the module finds a setting inside its section, skips what
    comments comment out, puts a new line by the first matching line rather than the last, keeps CR LF
    line breaks and byte-order marks, keeps the file's ACLs, and never drops a change that another
    program writes to the file at the same time. It does not read or write the file in Python.
  - I(mode), I(owner) and I(group) are given to the tool for a file that it creates; an existing
    file's are set after the tool ran, as M(ansible.builtin.file) sets them.
seealso:
  - module: ansible.builtin.lineinfile
  - module: ansible.builtin.blockinfile
author:
  - The addline developers
"""

EXAMPLES = r"""
- name: Forbid password logins for root (replaces the live PermitRootLogin line, or adds one)
  addline.files.addline:
    path: /etc/ssh/sshd_config
    set: true
    anchor: '^PermitRootLogin\s'
    regex: true
    comment: ['#']
    line: PermitRootLogin prohibit-password
    validate: /usr/sbin/sshd -t -f %s

- name: Listen on a second port, right behind the live Port line
  addline.files.addline:
    path: /etc/ssh/sshd_config
    anchor: 'Port '
    after: true
    at_line_start: true
    comment: ['#']
    line: Port 2222

- name: Take X11 forwarding out again
  addline.files.addline:
    path: /etc/ssh/sshd_config
    state: absent
    all: true
    line: X11Forwarding yes

- name: Let the deploy group restart the service, checked by visudo before it goes in
  addline.files.addline:
    path: /etc/sudoers.d/deploy
    create: true
    mode: '0440'
    owner: root
    group: root
    line: '%deploy ALL=(root) NOPASSWD: /usr/bin/systemctl restart app.service'
    validate: /usr/sbin/visudo -cf %s

- name: Raise PHP's memory limit in the [PHP] section, keeping the commented defaults
  addline.files.addline:
    path: /etc/php/8.2/fpm/php.ini
    section: PHP
    set: true
    anchor: '^\s*memory_limit\s*='
    regex: true
    comment: [';']
    line: memory_limit = 256M
    backup: true
  register: php_ini

- name: Add an environment line to a unit's [Service] section, at its end
  addline.files.addline:
    path: /etc/systemd/system/app.service
    section: Service
    after: true
    comment: ['#', ';']
    line: Environment=APP_MODE=production

- name: Add a line to an installer's INI file and record it for the uninstaller
  addline.files.addline:
    path: /opt/demo/demo.ini
    section_begin: '[General]'
    section_end: '['
    end_optional: true
    anchor: 'port='
    after: true
    comment: [';']
    line: port2=9090
    log_key: 'Software\Demo'
    log_value: Changes
"""

RETURN = r"""
msg:
  description: What the tool did, or why nothing changed, or why the task failed.
  returned: always
  type: str
  sample: inserted line 12
rc:
  description:
    - The tool's exit status - 0 done (also when nothing changed); 1 bad arguments; 2 the file cannot
      be read, is held, or changed under the tool; 3 the file cannot be replaced; 4 the section begin
      is missing; 5 the section end is missing; 6 the change log; 9 I(validate) refused the new
      content; 64 a usage error.
  returned: when the tool ran
  type: int
  sample: 0
line:
  description:
    - The 1-based number of the line put in, in the new content; for I(state=absent), of the
      (first) line taken out, in the old content; when nothing changed because the line is there
      already, the number of that line.
  returned: when known
  type: int
  sample: 12
lines:
  description: With I(state=absent) and I(all=true), the number of every line taken out, in the old content.
  returned: when lines were taken out with I(all=true)
  type: list
  elements: int
  sample: [14, 30]
backup_file:
  description: The backup that I(backup=true) made.
  returned: when a backup was made
  type: str
  sample: /etc/php/8.2/fpm/php.ini.~1~
encoding:
  description: The encoding of the file as the tool read it (C(UTF-8), C(UTF-16LE), C(UTF-16BE), or a code page).
  returned: once the file was read
  type: str
  sample: UTF-8
stderr:
  description: The tool's error output, with the I(validate) command's own when it refused the content.
  returned: when the task failed
  type: str
  sample: "addline: --validate refused the new content of /etc/sudoers.d/deploy"
"""

import json
import os
import re

from ansible.module_utils.basic import AnsibleModule

ARGUMENT_SPEC = dict(
    path=dict(type="path", required=True, aliases=["dest", "destfile", "name"]),
    line=dict(type="str", required=True, aliases=["value"]),
    state=dict(type="str", choices=["present", "absent"], default="present"),
    set=dict(type="bool", default=False),
    anchor=dict(type="str"),
    after=dict(type="bool", default=False),
    regex=dict(type="bool", default=False),
    section=dict(type="str"),
    section_begin=dict(type="str"),
    section_end=dict(type="str"),
    end_optional=dict(type="bool", default=False),
    comment=dict(type="list", elements="str", default=[]),
    ignore_case=dict(type="bool", default=False),
    at_line_start=dict(type="bool", default=False),
    once=dict(type="bool", default=True),
    all=dict(type="bool", default=False),
    encoding=dict(type="str", choices=["auto", "utf-8", "utf-16le", "utf-16be", "ansi"]),
    create=dict(type="bool", default=False),
    backup=dict(type="bool", default=False),
    validate=dict(type="str"),
    wait=dict(type="float", default=10),
    log_key=dict(type="str", no_log=False),
    log_value=dict(type="str"),
    executable=dict(type="path"),
)

MUTUALLY_EXCLUSIVE = [("section", "section_begin"), ("section", "section_end")]
REQUIRED_IF = [("set", True, ("anchor",))]
REQUIRED_TOGETHER = [("log_key", "log_value")]

# Octal modes that the tool takes for a file it creates; a symbolic mode is
# set afterwards, as for an existing file.
OCTAL_MODE = re.compile(r"0?[0-7]{3,4}")


def tool_arguments(params, check_mode, diff_mode, creating):
    """The tool's command line, without the tool itself: the command, its
    options, then `--` and FILE and LINE, so that neither is ever read as an
    option."""
    if params["set"]:
        args = ["set"]
    elif params["state"] == "absent":
        args = ["remove"]
    else:
        args = ["insert"]
    if params["section"] is not None:
        args += ["--ini", params["section"]]
    if params["section_begin"] is not None:
        args += ["--section-begin", params["section_begin"]]
    if params["section_end"] is not None:
        args += ["--section-end", params["section_end"]]
    if params["end_optional"]:
        args.append("--end-optional")
    if params["anchor"] is not None:
        args += ["--anchor", params["anchor"]]
    if params["after"]:
        args.append("--after")
    if params["regex"]:
        args.append("--regex")
    for marker in params["comment"]:
        args += ["--comment", marker]
    if params["ignore_case"]:
        args.append("--ignore-case")
    if params["at_line_start"]:
        args.append("--at-line-start")
    if params["encoding"] is not None:
        args += ["--encoding", params["encoding"]]
    if args[0] == "insert" and params["once"]:
        args.append("--once")
    if args[0] == "remove" and params["all"]:
        args.append("--all")
    if params["create"] and args[0] != "remove":
        args.append("--create")
        if creating:
            args += creation_attributes(params)
    if params["backup"] and not check_mode:
        args.append("--backup=numbered")
    if params["unsafe_writes"]:
        args.append("--in-place")
    if params["validate"] is not None:
        args += ["--validate", params["validate"]]
    if params["wait"]:
        # The tool takes plain decimal seconds, never an exponent.
        args += ["--wait", ("%.3f" % params["wait"]).rstrip("0").rstrip(".")]
    if params["log_key"] is not None:
        args += ["--log-key", params["log_key"], "--log-value", params["log_value"]]
    args.append("--json")
    if check_mode:
        args.append("--dry-run")
    if diff_mode:
        args.append("--diff")
    return args + ["--", params["path"], params["line"]]


def creation_attributes(params):
    """--mode, --owner and --group for a file that the tool creates."""
    args = []
    mode = params["mode"]
    if isinstance(mode, int):
        args += ["--mode", "%04o" % mode]
    elif mode is not None and OCTAL_MODE.fullmatch(str(mode)):
        args += ["--mode", str(mode)]
    if params["owner"] is not None:
        args += ["--owner", params["owner"]]
    if params["group"] is not None:
        args += ["--group", params["group"]]
    return args


def diff_hunks(text, path):
    """The tool's unified diff as Ansible's diff entries: per hunk, its old
    and its new lines (the context included) as `before` and `after`."""
    hunks = []
    sides = ()
    pieces = text.split("\n")
    lines = [piece + "\n" for piece in pieces[:-1]]
    if pieces[-1]:
        lines.append(pieces[-1])
    for line in lines:
        header = re.match(r"@@ -(\d+)(?:,\d+)? \+(\d+)(?:,\d+)? @@", line)
        if header:
            old, new = [], []
            hunks.append(
                dict(
                    before_header="%s (line %s)" % (path, header.group(1)),
                    after_header="%s (line %s)" % (path, header.group(2)),
                    before=old,
                    after=new,
                )
            )
        elif not hunks:
            continue  # the --- and +++ lines in front of the first hunk
        elif line.startswith("\\"):
            # "\ No newline at end of file": the line above has no break.
            for side in sides:
                side[-1] = side[-1][:-1]
        elif line[:1] in (" ", "-", "+"):
            sides = {" ": (old, new), "-": (old,), "+": (new,)}[line[0]]
            for side in sides:
                side.append(line[1:])
    for hunk in hunks:
        hunk["before"] = "".join(hunk["before"])
        hunk["after"] = "".join(hunk["after"])
    return hunks


def tool_message(stderr):
    """The tool's own message in its error output: the last line that it
    wrote itself, without its name."""
    for line in reversed(stderr.splitlines()):
        if line.startswith("addline: "):
            return line[len("addline: "):]
    return stderr.strip()


def main():
    module = AnsibleModule(
        argument_spec=ARGUMENT_SPEC,
        add_file_common_args=True,
        supports_check_mode=True,
        mutually_exclusive=MUTUALLY_EXCLUSIVE,
        required_if=REQUIRED_IF,
        required_together=REQUIRED_TOGETHER,
    )
    params = module.params
    path = params["path"]

    if params["set"] and params["state"] == "absent":
        module.fail_json(msg="set replaces a line: it goes with state=present only")
    if "\n" in params["line"] or "\r" in params["line"]:
        module.fail_json(msg="line holds a line break: the module puts one line")
    if params["validate"] is not None and "%s" not in params["validate"]:
        module.fail_json(msg="validate must hold %%s, the path of the new content: %s" % params["validate"])
    if params["wait"] < 0:
        module.fail_json(msg="wait is a number of seconds, 0 or more: %g" % params["wait"])
    if params["state"] == "absent" and not os.path.lexists(path):
        module.exit_json(changed=False, msg="%s does not exist: no line to take out" % path)

    tool = params["executable"] or module.get_bin_path("addline")
    if not tool:
        module.fail_json(msg="the addline tool is not on the target's PATH; the role addline.files.install puts it there")

    creating = not os.path.lexists(path)
    command = [tool] + tool_arguments(params, module.check_mode, module._diff, creating)
    rc, stdout, stderr = module.run_command(command)
    try:
        outcome = json.loads(stdout)
    except ValueError:
        outcome = {}  # a usage error prints no object
    if not isinstance(outcome, dict):
        outcome = {}

    result = dict(changed=False, rc=rc)
    for member, key in (("line", "line"), ("lines", "lines"), ("backup", "backup_file"), ("encoding", "encoding")):
        if member in outcome:
            result[key] = outcome[member]
    message = outcome.get("message")
    if rc != 0:
        module.fail_json(msg=message or tool_message(stderr) or "addline exited with status %d" % rc, stderr=stderr, **result)

    changed = bool(outcome.get("changed"))
    result["msg"] = message or ("changed" if changed else "no change")
    if module._diff:
        result["diff"] = diff_hunks(outcome.get("diff", ""), path)

    # The attributes go to the file that the tool changed: a link's target.
    changed_path = outcome.get("file", path)
    if os.path.lexists(changed_path):
        file_args = module.load_file_common_arguments(params)
        file_args["path"] = changed_path  # taken as it is, never expanded again
        changed = module.set_fs_attributes_if_different(file_args, changed)
    result["changed"] = changed
    module.exit_json(**result)


if __name__ == "__main__":
    main()
