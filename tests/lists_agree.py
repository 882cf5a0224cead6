#!/usr/bin/env python3
"""Checks that the lists which the header, the manual page, `--help` and the
Markdown documents each keep tell the same story:

- the header's result codes: its comment table and its enum give the same
  names the same numbers;
- `--help` and the manual page: the same commands, the same options with the
  same value names, the same exit statuses;
- the exit statuses are the header's result codes, the tool-only codes and
  the usage error, no more and no fewer;
- the README's synopsis names the manual page's commands and options;
- the bash completion offers the commands and options of `--help`;
- every `addline` command line in README.md, CHANGELOG.md and docs/*.md uses
  commands and options that the manual page has, and every result code named
  there with its number has the header's number;
- every relative link in those documents names a file that exists, and a
  heading of it where the link names one.

    lists_agree.py TOOL SOURCE_DIR [COMPLETION]
"""
import glob
import os
import re
import subprocess
import sys


def section(lines, start, stop):
    """The lines after the first one matching `start`, up to one matching `stop`."""
    out, inside = [], False
    for line in lines:
        if inside and re.match(stop, line):
            break
        if inside:
            out.append(line)
        elif re.match(start, line):
            inside = True
    return out


def help_facts(text):
    lines = text.splitlines()
    commands = {l.split()[0] for l in section(lines, r"Commands:", r"\S")
                if re.match(r"  \w", l)}
    options = set()
    for line in section(lines, r"Options:", r"\S"):
        # An option's head is indented less than the descriptions that
        # continue on further lines, and ends at the gap of two or more
        # spaces in front of its description.
        if len(line) - len(line.lstrip()) >= 10:
            continue
        head = re.split(r"\s{2,}", line.strip())[0]
        if head.startswith("-"):
            options.add(head)
    status = lines[[i for i, l in enumerate(lines)
                    if l.startswith("Exit status:")][0]:]
    codes = set(re.findall(r"(?:^|[:,;] )(\d+) ", " ".join(status)))
    return commands, options, codes


def roff_text(line):
    line = re.sub(r"\\f[BIRP]", "", line)
    return line.replace("\\-", "-").replace("\\e", "\\")


def man_facts(text):
    lines = text.splitlines()

    def tagged(name):
        body = section(lines, r"\.SH %s$" % name, r"\.SH ")
        return [roff_text(body[i + 1]) for i, l in enumerate(body)
                if l in (".TP", ".TQ") and i + 1 < len(body)]

    commands = {re.sub(r"^\.B ", "", t) for t in tagged("COMMANDS")}
    options = set(tagged("OPTIONS"))
    codes = {re.sub(r"^\.B ", "", t) for t in tagged(r"EXIT STATUS")}
    return commands, options, codes


def long_names(options):
    """The long option names (`--after`) in option heads such as
    `-A, --after` or `--backup[=SUFFIX]`."""
    return {n for o in options for n in re.findall(r"--[a-z][a-z-]*", o)}


def header_codes(text):
    """The result codes of the header's comment table and of its enum."""
    table = dict((n, int(v)) for n, v in
                 re.findall(r"^ \*   (ADDLINE_[A-Z_]+) +(\d+) ", text, re.M))
    enum = dict((n, int(v)) for n, v in
                re.findall(r"^  (ADDLINE_[A-Z_]+) = (\d+)", text, re.M))
    return table, enum


def constants(text):
    """The integer constants `inline constexpr int kName = N;` of a header."""
    return {int(v) for v in
            re.findall(r"inline constexpr int k\w+ = (\d+);", text)}


def heading_anchors(text):
    """The anchors that Markdown renderers give the headings of a text:
    lower case, punctuation dropped, blanks made hyphens."""
    anchors, in_block = set(), False
    for line in text.splitlines():
        if line.startswith("```"):
            in_block = not in_block
        elif not in_block and re.match(r"#+ ", line):
            title = re.sub(r"^#+ ", "", line).strip().lower()
            title = re.sub(r"[^\w\- ]", "", title)
            anchors.add(title.replace(" ", "-"))
    return anchors


def command_lines(text):
    """The addline command lines of a Markdown text: lines of its code blocks
    and code spans that start with `addline` or `addline.exe`."""
    found = []
    in_block = False
    for line in text.splitlines():
        if line.startswith("```"):
            in_block = not in_block
            continue
        pieces = [line] if in_block else re.findall(r"`([^`]+)`", line)
        for piece in pieces:
            piece = piece.strip()
            if re.match(r"addline(\.exe)? (insert|remove|undo|log)\b", piece):
                found.append(piece)
    return found


def main(tool, source_dir, completion=None):
    def read(path):
        with open(os.path.join(source_dir, path), encoding="utf-8") as f:
            return f.read()

    problems = []

    table, enum = header_codes(read("include/addline.h"))
    if not enum:
        problems.append("no result codes found in the enum of addline.h")
    if table != enum:
        problems.append("addline.h: the comment lists %s, the enum %s" % (
            sorted(table.items()), sorted(enum.items())))

    helped = subprocess.run([tool, "--help"], capture_output=True, text=True,
                            check=True).stdout
    man_page = "docs/addline.1"
    man = man_facts(read(man_page))
    for what, from_help, from_man in zip(("commands", "options",
                                          "exit statuses"),
                                         help_facts(helped), man):
        if not from_help:
            problems.append("no %s found in --help" % what)
        if from_help != from_man:
            problems.append("%s differ:\n  only in --help: %s\n  only in %s: %s"
                            % (what, sorted(from_help - from_man), man_page,
                               sorted(from_man - from_help)))
    man_commands, man_options, man_codes = man
    man_long = long_names(man_options)

    expected = ({str(v) for v in enum.values()}
                | {str(v) for v in constants(read("src/result_codes.h"))}
                | set(re.findall(r"kUsageError = (\d+);", read("tools/options.h"))))
    if man_codes != expected:
        problems.append(
            "exit statuses of %s: %s; the header, src/result_codes.h and the "
            "usage error give %s" % (man_page, sorted(man_codes, key=int),
                                     sorted(expected, key=int)))

    if completion:
        with open(completion, encoding="utf-8") as f:
            script = f.read()
        offered = set(re.findall(r"(?<![\w-])--[a-z][a-z-]*", script))
        helped_long = long_names(help_facts(helped)[1]) | {"--version"}
        if offered != helped_long:
            problems.append(
                "the completion and --help list different options:\n"
                "  only in the completion: %s\n  only in --help: %s" % (
                    sorted(offered - helped_long),
                    sorted(helped_long - offered)))
        for command in help_facts(helped)[0]:
            if not re.search(r"compgen -W '[^']*\b%s\b" % command, script):
                problems.append("the completion does not offer the command "
                                + command)

    readme = read("README.md")
    synopsis = section(readme.splitlines(), r"## The command-line tool$",
                       r"## ")
    block = section(synopsis, r"```", r"```")
    readme_long = long_names(block)
    readme_commands = {m for l in block
                       for m in re.findall(r"^addline (\w+)", l)}
    if readme_long != man_long:
        problems.append(
            "the README's synopsis and %s list different options:\n"
            "  only in the README: %s\n  only in the manual page: %s" % (
                man_page, sorted(readme_long - man_long),
                sorted(man_long - readme_long)))
    if readme_commands != man_commands:
        problems.append("the README's synopsis lists the commands %s, %s %s"
                        % (sorted(readme_commands), man_page,
                           sorted(man_commands)))

    documents = ["README.md", "CHANGELOG.md"] + sorted(
        os.path.relpath(p, source_dir)
        for p in glob.glob(os.path.join(source_dir, "docs", "*.md")))
    for document in documents:
        text = read(document)
        for line in command_lines(text):
            command = line.split()[1]
            if command not in man_commands:
                problems.append("%s: `%s`: no command %s in %s" % (
                    document, line, command, man_page))
            # An option's own name ends at "=" or a blank; quoted operands
            # are left out so that a LINE such as "--x" is not taken for one.
            unquoted = re.sub(r"'[^']*'|\"[^\"]*\"", "", line)
            for option in re.findall(r"(?:^|\s)(--[a-z][a-z-]*)", unquoted):
                if option not in man_long:
                    problems.append("%s: `%s`: no option %s in %s" % (
                        document, line, option, man_page))
        pairs = (re.findall(r"`(ADDLINE_[A-Z_]+)` \((\d+)\)", text)
                 + [(n, v) for v, n in
                    re.findall(r"\| (\d+) \| `(ADDLINE_[A-Z_]+)`", text)])
        for name, value in pairs:
            if enum.get(name) != int(value):
                problems.append("%s: %s is %s there, %s in addline.h" % (
                    document, name, value, enum.get(name)))
        for target, anchor in re.findall(r"\]\(([^)#]*)(?:#([^)]*))?\)",
                                         text):
            if re.match(r"[a-z]+:", target):
                continue
            path = os.path.join(source_dir, os.path.dirname(document),
                                target or os.path.basename(document))
            if not os.path.exists(path):
                problems.append("%s: the link %s names no file" % (
                    document, target))
            elif anchor and path.endswith(".md"):
                with open(path, encoding="utf-8") as f:
                    if anchor not in heading_anchors(f.read()):
                        problems.append("%s: the link %s#%s names no heading"
                                        % (document, target, anchor))

    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
