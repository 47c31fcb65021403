#!/usr/bin/env python3
"""Shows that a program carries no test inspector.

Usage: inspector_absent.py PROGRAM [PROGRAM_WITH_INSPECTOR]

PROGRAM may hold none of the inspector's marks: the variables that switch it
on (plain text in the binary) and its request names (UTF-16 text, as Qt keeps
string literals). The second program, built with the inspector, must hold
them all, which shows the search can find them.
"""
import sys
from pathlib import Path

MARKS = [b"QUORIX_TEST_INSPECTOR_SOCKET", b"QUORIX_TEST_VPN_LAUNCHER"] + [
    name.encode("utf-16-le") for name in ("trayDoubleClick", "trayAction", "screenshot")]


def marks_in(path):
    content = Path(path).read_bytes()
    return [mark for mark in MARKS if mark in content]


def main():
    program = sys.argv[1]
    found = marks_in(program)
    if found:
        print(f"{program} carries the test inspector: {found}")
        return 1
    if len(sys.argv) > 2:
        missing = [mark for mark in MARKS if mark not in marks_in(sys.argv[2])]
        if missing:
            print(f"the search cannot see the inspector: {sys.argv[2]} lacks {missing}")
            return 1
    print(f"{program}: no test inspector")
    return 0


if __name__ == "__main__":
    sys.exit(main())
