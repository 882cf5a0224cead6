#!/usr/bin/env python3
"""An installer step in Python through ctypes.

Inserts "port2=9090" behind the live "port=" line of the [General] section of
FILE, skipping lines commented out with ';', by calling the native library's
export directly:

    addline_ctypes.py LIBRARY FILE

LIBRARY is the path of libaddline.so (or addline.dll). Exits with the
library's result code.
"""
import ctypes
import os
import sys

RESULTS = {
    0: "done",
    1: "bad arguments, nothing touched",
    2: "the file cannot be read, nothing written",
    3: "the file cannot be replaced, it keeps its old content",
    4: "no [General] section, nothing written",
    5: "the section has no end, nothing written",
    6: "the line was inserted, but the change log was not appended",
}


def load(path):
    # The export uses the C calling convention (cdecl) everywhere, so CDLL,
    # not WinDLL, on Windows too. use_errno keeps the library's errno.
    library = ctypes.CDLL(path, use_errno=True)
    function = library.AddLineToConfFile
    text = ctypes.c_char_p
    function.argtypes = [text, text, text, text, text, text, ctypes.c_ubyte,
                         text, text]
    function.restype = ctypes.c_int
    return function


def main(argv):
    if len(argv) != 3:
        print("usage: addline_ctypes.py LIBRARY FILE", file=sys.stderr)
        return 64
    add_line = load(argv[1])
    # Every string is bytes in the system's ANSI code page; os.fsencode gives
    # the bytes the file system uses for the path. Empty bytes, not None,
    # switch the change log and the comment marker off.
    result = add_line(os.fsencode(argv[2]), b"port2=9090", b"", b"[General]",
                      b"[", b"port=", 1, b";", b"")
    if result != 0:
        reason = os.strerror(ctypes.get_errno())
        print("addline_ctypes: %s (%s)" % (RESULTS.get(result, "unknown"),
                                           reason), file=sys.stderr)
        return result
    print("addline_ctypes: " + RESULTS[0])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
