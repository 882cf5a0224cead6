#!/usr/bin/env python3
"""Writes the hand-made starting points of the fuzz targets' seed corpora
(fuzz/corpus/*), in the input layout that fuzz_input.h reads: flag bytes,
then strings each led by its length byte, then the file text. The other
inputs there were merged in from long runs (FUZZ_MERGE=1 scripts/fuzz.sh)."""
import hashlib
import os

HERE = os.path.dirname(os.path.abspath(__file__))


def s(b):
    return bytes([len(b)]) + b


def write(target, data):
    directory = os.path.join(HERE, "corpus", target)
    os.makedirs(directory, exist_ok=True)
    name = hashlib.sha1(data).hexdigest()[:16]
    with open(os.path.join(directory, name), "wb") as f:
        f.write(data)


INI = b"[General]\r\nport=80\r\n;port=81\r\nname=x ;port=82\r\n[Other]\r\nport=1"
TEXTS = [
    INI,
    b"",
    b"a\x00b\r\n[s]\x00\r\nk=1\x00;k=2\r\n[t]\r\n\x00",
    b"a=1\rb=2\nc=3\r\n\n\r[s]\n\rk=1\r\r\n\nk=2",
    b"\x81\r\n\x81\n[s]\x82\r\n\x81;k=1\r\n\x9f\x00k=1\r\n\x81",
    b"[s\x81]\r\n\x81;k=\x81\r\nk=\x81\r\n",
    b";;k=1\r\n;k=1;\r\n k=1\r\n",
]
MARKERS = [
    (b"port=", b";", b"[General]", b"["),
    (b"", b"", b"", b""),
    (b"k=", b";", b"[s]", b"[t]"),
    (b"k=1", b"\n", b"\r", b"\n\r"),
    (b"k=\x81", b"\x81;", b"[s\x81", b"\x82"),
    (b"\r\n", b"\r\n", b"\r\n", b"\r\n"),
]

# Locate: flags (code page 0..4, 8: after, 4: UTF-16 text bytes as they are,
# 0xE0: UTF-16, 16: big-endian), options (1: LF, 32: LF or CR LF, 2: ignore
# case, 4: at line start, 8: end optional, 16: the extra comment marker).
for text in TEXTS:
    for pattern, marker, begin, end in MARKERS:
        for flags, options in ((0, 0), (1 | 8, 0), (2, 0x13), (4 | 8, 0x0e),
                               (3, 0x1f), (0xE0, 0x20), (0xF0 | 8, 0x21),
                               (0xE4, 0x06)):
            write("locate", bytes([flags, options]) + s(pattern) + s(marker)
                  + s(b"#") + s(begin) + s(end) + text)

# Insertion: flags (code page, after, logging, value state, temp state, file
# missing), fault (operation, kind), fault flags (persistent, error).
for text in TEXTS[:4]:
    for pattern, marker, begin, end in MARKERS[:3]:
        for flags, fault, fault_flags in ((0x06, 0, 0), (0x0e, 0x20 | 12, 1),
                                          (0x26, 0x40 | 6, 0),
                                          (0x46, 0x20 | 5, 2),
                                          (0x1e, 0x60 | 3, 1),
                                          (0x84, 0x20 | 1, 0),
                                          (0x0c, 0x20 | 15, 3)):
            write("insertion",
                  bytes([flags, fault, fault_flags]) + s(b"added=1") + s(begin)
                  + s(end) + s(pattern) + s(marker)
                  + s(b"\x01\x00\x00\x00a\x01\x00\x00\x00b" + b"\x00" * 12)
                  + text)

# Insertion into files with a byte-order mark: UTF-8, UTF-16LE and UTF-16BE
# (Latin-1 widened to units), one of them cut short by a byte.
def utf16(text, big_endian):
    return b"".join(bytes([0, c]) if big_endian else bytes([c, 0])
                    for c in text)


MARKED = [
    b"\xef\xbb\xbf" + INI,
    b"\xff\xfe" + utf16(INI, False),
    b"\xfe\xff" + utf16(INI, True),
    b"\xff\xfe" + utf16(b"[s]\r\nk=\xe9\r\n[t]\r\nk=1", False) + b"x",
    b"\xfe\xff" + utf16(b"[s]\nk=1\r\n[t]\nk=2\n", True),
]
for text in MARKED:
    for pattern, marker, begin, end in MARKERS[:3]:
        for flags, fault, fault_flags in ((0x06, 0, 0), (0x02, 0, 0),
                                          (0x0e, 0x20 | 12, 1)):
            write("insertion",
                  bytes([flags, fault, fault_flags]) + s(b"name=Z\xfcrich")
                  + s(begin) + s(end) + s(pattern) + s(marker) + s(b"")
                  + text)
