#!/usr/bin/env python3
"""Checks that every relative link of the Markdown documents under KITDIR
leads to a file or directory that KITDIR holds, and that every anchor of
such a link (#name) is a heading of the document it leads to.

usage: kit_links.py KITDIR
Prints each broken link and exits with 1 when there is one.
"""

import os
import re
import sys

LINK = re.compile(r"\[[^\]]*\]\(([^)\s]+)\)")
HEADING = re.compile(r"^#+\s+(.*)$")


def anchors(path):
    """The anchors that a renderer gives the headings of `path`."""
    names = set()
    in_code = False
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("```"):
                in_code = not in_code
            match = None if in_code else HEADING.match(line)
            if match:
                text = re.sub(r"[`*_]", "", match.group(1).strip().lower())
                names.add(re.sub(r"[^\w\- ]", "", text).replace(" ", "-"))
    return names


def main():
    kit = sys.argv[1]
    broken = []
    for root, _, files in os.walk(kit):
        for name in files:
            if not name.endswith(".md"):
                continue
            document = os.path.join(root, name)
            in_code = False
            with open(document, encoding="utf-8") as f:
                for number, line in enumerate(f, 1):
                    if line.startswith("```"):
                        in_code = not in_code
                    if in_code:
                        continue
                    for target in LINK.findall(line):
                        if re.match(r"^[a-z]+:", target):
                            continue
                        path, _, anchor = target.partition("#")
                        where = os.path.normpath(os.path.join(root, path)) if path else document
                        shown = "%s:%d: %s" % (os.path.relpath(document, kit), number, target)
                        if not os.path.exists(where):
                            broken.append(shown + " (no such file in the kit)")
                        elif anchor and where.endswith(".md") and anchor not in anchors(where):
                            broken.append(shown + " (no such heading)")
    for line in broken:
        print(line)
    return 1 if broken else 0


if __name__ == "__main__":
    sys.exit(main())
