#!/usr/bin/env python3
"""Shows that a program carries no test inspector.

Usage: inspector_absent.py FILE... [--with-inspector FILE...]

The FILEs of a program (its executable and the libraries it loads) may hold
none of the inspector's marks, the Linux program's nor the Windows
program's: the variables that switch it on (plain text in the binary) and
its request names (UTF-16 text, as Qt keeps string literals). The files of a
program built with the inspector must hold, together, all the marks of its
system (a Windows executable starts with "MZ"), which shows the search can
find them.
"""
import sys
from pathlib import Path

REQUEST_NAMES = [name.encode("utf-16-le") for name in ("trayDoubleClick", "trayAction", "screenshot")]
LINUX_MARKS = [b"QUORIX_TEST_INSPECTOR_SOCKET", b"QUORIX_TEST_VPN_LAUNCHER"] + REQUEST_NAMES
WINDOWS_MARKS = [b"QUORIX_TEST_INSPECTOR_PORT_FILE", b"QUORIX_TEST_INSPECTOR_TOKEN"] + REQUEST_NAMES
MARKS = LINUX_MARKS + [mark for mark in WINDOWS_MARKS if mark not in LINUX_MARKS]


def marks_in(path, marks=MARKS):
    content = Path(path).read_bytes()
    return [mark for mark in marks if mark in content]


def marks_of_system(path):
    with open(path, "rb") as program:
        return WINDOWS_MARKS if program.read(2) == b"MZ" else LINUX_MARKS


def main():
    arguments = sys.argv[1:]
    split = arguments.index("--with-inspector") if "--with-inspector" in arguments else len(arguments)
    without, with_inspector = arguments[:split], arguments[split + 1:]
    if not without:
        print(__doc__)
        return 2
    for path in without:
        found = marks_in(path)
        if found:
            print(f"{path} carries the test inspector: {found}")
            return 1
    if with_inspector:
        expected = marks_of_system(with_inspector[0])
        seen = {mark for path in with_inspector for mark in marks_in(path, expected)}
        missing = [mark for mark in expected if mark not in seen]
        if missing:
            print(f"the search cannot see the inspector: {' '.join(with_inspector)} lack {missing}")
            return 1
    print(f"{' '.join(without)}: no test inspector")
    return 0


if __name__ == "__main__":
    sys.exit(main())
