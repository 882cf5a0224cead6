#!/usr/bin/env python3
"""Checks that `addline --help` and the manual page tell the same story: the
same commands, the same options with the same value names, the same exit
statuses.

    help_matches_man.py TOOL MAN_PAGE
"""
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
        # The option part ends at the gap of two or more spaces in front of
        # its description.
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


def main(tool, man_page):
    helped = subprocess.run([tool, "--help"], capture_output=True, text=True,
                            check=True).stdout
    with open(man_page, encoding="utf-8") as f:
        manual = f.read()
    ok = True
    for what, from_help, from_man in zip(("commands", "options",
                                          "exit statuses"),
                                         help_facts(helped), man_facts(manual)):
        if not from_help:
            print("no %s found in --help" % what)
            ok = False
        if from_help != from_man:
            print("%s differ:\n  only in --help: %s\n  only in %s: %s" % (
                what, sorted(from_help - from_man), man_page,
                sorted(from_man - from_help)))
            ok = False
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
