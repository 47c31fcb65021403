#!/usr/bin/env python3
"""Checks that the deployed Windows program can load every DLL it links.

Every executable and DLL in the program's folder (plug-ins and QML modules
included) is read with objdump; each DLL it imports must either lie in the
folder the Windows loader searches for it (the folder of the program that
loads it: the program's own for everything in the tree, the runtime's for
runtime/) or come with Windows. Windows' own DLLs are the ones Wine
reimplements, plus the API sets (api-ms-*, ext-ms-*) the loader resolves
itself. A library missing from the hand-written deployment list fails here
by name, before any program is started.

usage: deployed_imports.py PROGRAM_FOLDER OBJDUMP WINE_DLL_FOLDER
"""
import pathlib
import subprocess
import sys


def imports(objdump, binary):
    out = subprocess.run([objdump, "-p", str(binary)], check=True, capture_output=True, text=True).stdout
    return [line.split("DLL Name:", 1)[1].strip() for line in out.splitlines() if "DLL Name:" in line]


def main():
    folder, objdump, wine_dlls = pathlib.Path(sys.argv[1]), sys.argv[2], pathlib.Path(sys.argv[3])
    system = {p.name.lower() for p in wine_dlls.iterdir() if p.suffix.lower() == ".dll"}
    if not system:
        sys.exit(f"no Windows DLLs found in {wine_dlls}")
    programs = sorted(folder.rglob("*.exe"))
    if not (folder / "QuorixVezuziVizidu.exe").is_file():
        sys.exit(f"{folder} holds no QuorixVezuziVizidu.exe")

    faults = []
    for binary in sorted(programs + sorted(folder.rglob("*.dll"))):
        # A DLL is searched for beside the program that loads it; everything
        # but the runtime's own folder is loaded by the program.
        search = binary.parent if binary.suffix.lower() == ".exe" else folder
        present = {p.name.lower() for p in search.iterdir() if p.is_file()}
        for name in imports(objdump, binary):
            lowered = name.lower()
            if lowered in present or lowered in system or lowered.startswith(("api-ms-", "ext-ms-")):
                continue
            faults.append(f"{binary.relative_to(folder)} imports {name}, which is neither in "
                          f"{search.relative_to(folder.parent)} nor one of Windows' own")
    for fault in faults:
        print(fault)
    if faults:
        return 1
    print(f"{len(programs)} programs and their DLLs find every DLL they import")
    return 0


if __name__ == "__main__":
    sys.exit(main())
