#!/usr/bin/env python3
"""Builds a Windows Installer package from WiX sources with wixl (msitools),
and then gives the package, with msibuild, what wixl leaves out:

- the rows of every CustomTable (wixl ignores the element), in a table made
  from the columns that the sources define (wix/addline.wxs defines AddLine's);
- the type of every custom action that runs a DLL's entry from the Binary
  table, as the WiX toolset computes it from Execute, Impersonate and Return
  (wixl knows neither rollback nor commit actions);
- the sequence number of every Custom element that is placed After or Before
  another action (wixl gets those wrong): the first free number behind, or in
  front of, that action's;
- the property SecureCustomProperties for every Property marked Secure;
- the condition of every Component that has one;
- the database's code page, the Product's Codepage (which wixl leaves at 0,
  neutral): a custom table's text beyond ASCII needs one that holds it.

wixl takes neither CustomActionRef nor custom actions, binaries and
sequences inside a Fragment: the contents of every Fragment go into the
Product, and a CustomActionRef is dropped, as every source given is linked
whole.

usage: wixl-build.py -o OUT.msi [-D NAME=VALUE]... [-I DIR]... [-a ARCH]
                     FILE.wxs...

Rows may be split over several CustomTable elements with the same Id; the
columns must be defined in one of them. Only string and integer columns are
taken.
"""

import argparse
import os
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

NS = "http://schemas.microsoft.com/wix/2006/wi"
W = "{%s}" % NS

# Custom action types: a DLL from the Binary table, and the flags that the
# WiX toolset derives from the element's attributes.
TYPE_DLL = 1
EXECUTE = {
    "immediate": 0,
    "deferred": 0x400,
    "rollback": 0x500,
    "commit": 0x600,
    "oncePerProcess": 0x100,
    "firstSequence": 0x100,
    "secondSequence": 0x300,
}
IN_SCRIPT = 0x400
NO_IMPERSONATE = 0x800
RETURN_IGNORE = 0x40
ASYNC_WAIT = 0x80
ASYNC_NO_WAIT = 0xC0

SEQUENCE_TABLES = (
    "InstallExecuteSequence",
    "InstallUISequence",
    "AdminExecuteSequence",
    "AdminUISequence",
    "AdvertiseExecuteSequence",
)


def fail(message):
    print("wixl-build.py: " + message, file=sys.stderr)
    sys.exit(1)


def run(command, **kwargs):
    result = subprocess.run(command, capture_output=True, text=True, **kwargs)
    if result.returncode != 0:
        fail("%s failed (%d):\n%s%s" % (" ".join(command), result.returncode,
                                        result.stdout, result.stderr))
    return result.stdout


def action_type(element):
    execute = element.get("Execute", "immediate")
    if execute not in EXECUTE:
        fail("CustomAction %s: Execute=\"%s\" is not known" % (element.get("Id"), execute))
    kind = TYPE_DLL | EXECUTE[execute]
    if kind & IN_SCRIPT and element.get("Impersonate", "yes") == "no":
        kind |= NO_IMPERSONATE
    kind |= {"check": 0, "ignore": RETURN_IGNORE, "asyncWait": ASYNC_WAIT,
             "asyncNoWait": ASYNC_NO_WAIT}[element.get("Return", "check")]
    return kind


def column_type(column):
    """The column's type as an .idt file's second line writes it."""
    nullable = column.get("Nullable") == "yes"
    width = int(column.get("Width", "0"))
    kind = column.get("Type")
    if kind == "string":
        letter = "l" if column.get("Localizable") == "yes" else "s"
        return (letter.upper() if nullable else letter) + str(width)
    if kind == "int":
        if width not in (2, 4):
            fail("column %s: an int column is 2 or 4 bytes wide" % column.get("Id"))
        return ("I" if nullable else "i") + str(width)
    fail("column %s: type %s is not supported" % (column.get("Id"), kind))


def idt_field(text):
    # The archive file format's stand-ins for tab, CR and LF.
    return text.replace("\t", "\x10").replace("\r", "\x11").replace("\n", "\x19")


class Table:
    def __init__(self, name):
        self.name = name
        self.columns = []
        self.rows = []

    def idt(self):
        if not self.columns:
            fail("CustomTable %s has rows but no columns" % self.name)
        names = [c.get("Id") for c in self.columns]
        keys = [c.get("Id") for c in self.columns if c.get("PrimaryKey") == "yes"]
        if not keys:
            fail("CustomTable %s has no primary key" % self.name)
        lines = ["\t".join(names), "\t".join(column_type(c) for c in self.columns),
                 "\t".join([self.name] + keys)]
        for row in self.rows:
            unknown = set(row) - set(names)
            if unknown:
                fail("CustomTable %s: a row names columns it does not have: %s"
                     % (self.name, ", ".join(sorted(unknown))))
            fields = []
            for column in self.columns:
                value = row.get(column.get("Id"))
                if value is None and column.get("Nullable") != "yes":
                    fail("CustomTable %s: a row leaves %s empty, which is not nullable"
                         % (self.name, column.get("Id")))
                if value is not None and column.get("Type") == "int":
                    try:
                        int(value)
                    except ValueError:
                        fail("CustomTable %s: %s is %r, not a number"
                             % (self.name, column.get("Id"), value))
                fields.append(idt_field(value or ""))
            lines.append("\t".join(fields))
        return "\r\n".join(lines) + "\r\n"


def preprocess(path, options, work):
    """The source after wixl's preprocessor, its source paths made relative
    to the directory `work`, where it is built from: wixl takes a file's
    path relative to its source's directory only. A relative path is the
    source's own directory's where a file is there."""
    text = run([options.wixl, "-E"] + options.wixl_args + [path])
    root = ET.fromstring(text)
    base = os.path.dirname(os.path.abspath(path))
    for element in root.iter():
        for attribute in ("Source", "SourceFile"):
            value = element.get(attribute)
            if not value:
                continue
            if not os.path.isabs(value) and os.path.exists(os.path.join(base, value)):
                value = os.path.join(base, value)
            if os.path.isabs(value):
                element.set(attribute, os.path.relpath(value, work))
    return root


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("-o", "--output", required=True)
    parser.add_argument("-D", "--define", action="append", default=[])
    parser.add_argument("-I", "--includedir", action="append", default=[])
    parser.add_argument("-a", "--arch")
    parser.add_argument("--wixl", default="wixl")
    parser.add_argument("--msibuild", default="msibuild")
    parser.add_argument("--msiinfo", default="msiinfo")
    parser.add_argument("sources", nargs="+")
    options = parser.parse_args()
    options.wixl_args = ([a for d in options.define for a in ("-D", d)] +
                         [a for i in options.includedir for a in ("-I", i)])
    ET.register_namespace("", NS)

    tables = {}
    types = {}
    secure = []
    conditions = {}
    placements = []  # (sequence table, action, "After"/"Before", action)
    with tempfile.TemporaryDirectory() as work:
        roots = []
        for path in options.sources:
            root = preprocess(path, options, work)
            for parent in list(root.iter()):
                for child in list(parent):
                    if child.tag == W + "CustomActionRef":
                        parent.remove(child)
                    elif child.tag == W + "Property" and child.get("Secure") == "yes":
                        secure.append(child.get("Id"))
                        del child.attrib["Secure"]
                    elif child.tag == W + "CustomTable":
                        table = tables.setdefault(child.get("Id"), Table(child.get("Id")))
                        columns = child.findall(W + "Column")
                        if columns and table.columns:
                            fail("CustomTable %s: its columns are defined twice" % table.name)
                        table.columns = columns or table.columns
                        for row in child.findall(W + "Row"):
                            table.rows.append({d.get("Column"): d.text or ""
                                               for d in row.findall(W + "Data")})
                        parent.remove(child)
            for component in root.iter(W + "Component"):
                condition = component.find(W + "Condition")
                if condition is not None:
                    conditions[component.get("Id")] = condition.text or ""
                    component.remove(condition)
            for element in root.iter(W + "CustomAction"):
                if element.get("BinaryKey") and element.get("DllEntry"):
                    types[element.get("Id")] = action_type(element)
                    # What wixl takes; the type is set afterwards.
                    if element.get("Execute") in ("rollback", "commit"):
                        element.set("Execute", "deferred")
            for name in SEQUENCE_TABLES:
                for sequence in root.iter(W + name):
                    for custom in sequence.findall(W + "Custom"):
                        for relation in ("After", "Before"):
                            if custom.get(relation):
                                placements.append((name, custom.get("Action"), relation,
                                                   custom.get(relation)))
            roots.append((path, root))

        products = [r.find(W + "Product") for _, r in roots]
        products = [p for p in products if p is not None]
        if len(products) != 1:
            fail("the sources hold %d Product elements, not one" % len(products))
        for _, root in roots:
            for fragment in root.findall(W + "Fragment"):
                products[0].extend(list(fragment))
                root.remove(fragment)
        sources = []
        for index, (path, root) in enumerate(roots):
            source = os.path.join(work, "%d-%s" % (index, os.path.basename(path)))
            ET.ElementTree(root).write(source, encoding="utf-8", xml_declaration=True)
            sources.append(source)

        codepage = products[0].get("Codepage")
        beyond_ascii = any(not v.isascii() for t in tables.values()
                           for row in t.rows for v in row.values())
        if beyond_ascii and not codepage:
            fail("a CustomTable row holds text beyond ASCII: give the Product a "
                 "Codepage that holds it (characters beyond it come in properties)")
        if codepage:
            try:
                for table in tables.values():
                    for row in table.rows:
                        for value in row.values():
                            value.encode("cp%d" % int(codepage))
            except (UnicodeEncodeError, LookupError, ValueError) as error:
                fail("the Product's Codepage %s cannot hold a CustomTable's text (%s)"
                     % (codepage, error))

        command = [options.wixl, "-o", options.output] + options.wixl_args
        if options.arch:
            command += ["-a", options.arch]
        run(command + sources)

        queries = []
        if codepage:
            force = os.path.join(work, "_ForceCodepage.idt")
            with open(force, "w", encoding="ascii", newline="") as f:
                f.write("\r\n\r\n%d\t_ForceCodepage\r\n" % int(codepage))
            run([options.msibuild, options.output, "-i", force])
        # msibuild reads .idt files as UTF-8 and keeps the text in the
        # database's code page.
        for table in tables.values():
            idt = os.path.join(work, table.name + ".idt")
            with open(idt, "w", encoding="utf-8", newline="") as f:
                f.write(table.idt())
            run([options.msibuild, options.output, "-i", idt])
        for action, kind in sorted(types.items()):
            queries.append("UPDATE `CustomAction` SET `Type` = %d WHERE `Action` = '%s'"
                           % (kind, action))
        for component, condition in sorted(conditions.items()):
            if "'" in condition:
                fail("the condition of component %s holds a quote" % component)
            queries.append("UPDATE `Component` SET `Condition` = '%s' WHERE `Component` = '%s'"
                           % (condition.strip(), component))
        for name in sorted({p[0] for p in placements}):
            exported = run([options.msiinfo, "export", options.output, name])
            numbers = {}
            for line in exported.splitlines()[3:]:
                fields = line.split("\t")
                if len(fields) == 3 and fields[2].strip():
                    numbers[fields[0]] = int(fields[2])
            placed = [p for p in placements if p[0] == name]
            # In the order given, so that an action placed after another
            # placed one follows it.
            for _, action, relation, other in placed:
                numbers.pop(action, None)
            for _, action, relation, other in placed:
                if other not in numbers:
                    fail("%s: %s is placed %s %s, which is not in the table"
                         % (name, action, relation.lower(), other))
                used = set(numbers.values())
                step = 1 if relation == "After" else -1
                number = numbers[other] + step
                while number in used:
                    number += step
                if not 0 < number < 32768:
                    fail("%s: no free sequence number %s %s" % (name, relation.lower(), other))
                numbers[action] = number
                queries.append("UPDATE `%s` SET `Sequence` = %d WHERE `Action` = '%s'"
                               % (name, number, action))
        if secure:
            exported = run([options.msiinfo, "export", options.output, "Property"])
            given = [line.split("\t") for line in exported.splitlines()[3:]]
            for fields in given:
                if fields[0] == "SecureCustomProperties":
                    secure = fields[1].split(";") + secure
            queries.append("DELETE FROM `Property` WHERE `Property` = 'SecureCustomProperties'")
            queries.append("INSERT INTO `Property` (`Property`, `Value`) VALUES "
                           "('SecureCustomProperties', '%s')" % ";".join(dict.fromkeys(secure)))
        if queries:
            command = [options.msibuild, options.output]
            for query in queries:
                command += ["-q", query]
            run(command)


if __name__ == "__main__":
    main()
