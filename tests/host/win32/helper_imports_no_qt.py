#!/usr/bin/env python3
"""Shows that the Windows program starts its helper mode without Qt: the
executable imports no Qt DLL (nor its window library, which it loads by
itself in UI mode only), while the window library beside it does import
Qt, which shows the search can see an import.

usage: helper_imports_no_qt.py PROGRAM_FOLDER OBJDUMP
"""
import pathlib
import sys

from deployed_imports import imports


def main():
    folder, objdump = pathlib.Path(sys.argv[1]), sys.argv[2]
    program, window = folder / "QuorixVezuziVizidu.exe", folder / "quorix_window.dll"
    faults = []
    program_imports = imports(objdump, program)
    qt = [name for name in program_imports if name.lower().startswith(("qt6", "quorix_window", "app."))]
    if qt:
        faults.append(f"{program.name} imports {qt}")
    if "Qt6Core.dll" not in imports(objdump, window):
        faults.append(f"the counter-check failed: {window.name} does not import Qt6Core.dll")
    for fault in faults:
        print(fault)
    if not faults:
        print(f"{program.name} imports {', '.join(program_imports)}: no Qt")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
