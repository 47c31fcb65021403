#!/usr/bin/env python3
"""Shows that the program in helper mode loads no Qt library, and that its
UI mode finds its window library.

Usage: helper_mode_libraries.py PROGRAM

The helper is the program itself started with --vpn-helper, and every
connect starts it: it should start as a small program. Three pieces of
evidence, each against a counter-check that shows the search can see Qt:
- the program links no Qt library (ldd lists what the loader maps at
  start), while the window library beside it does;
- started in helper mode, with a pipe name of the wrong form and with a
  parent that is gone, the loader maps no Qt library from exec to exit
  (LD_DEBUG=files names every object it loads, dlopen included);
- started in UI mode without a display, the loader maps the window library
  and Qt before the window fails to open.
"""
import os
import subprocess
import sys
import tempfile
from pathlib import Path


def ldd(path):
    return subprocess.run(["ldd", str(path)], check=True, capture_output=True, text=True).stdout


def loaded_objects(command, env_extra=None):
    """The files the dynamic loader opened for `command`, and its exit code."""
    with tempfile.TemporaryDirectory() as work:
        env = dict(os.environ, LD_DEBUG="files", LD_DEBUG_OUTPUT=str(Path(work) / "loader"), HOME=work)
        env.update(env_extra or {})
        # No display, no session bus, no user folders of the caller's: the UI
        # cannot open and touches nothing of the machine's.
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR",
                     "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"):
            env.pop(name, None)
        run = subprocess.run(command, env=env, capture_output=True, timeout=60, cwd=work)
        text = "".join(path.read_text(errors="replace") for path in Path(work).glob("loader.*"))
    opened = {line.split("file=", 1)[1].split()[0] for line in text.splitlines() if "file=" in line}
    return opened, run.returncode


def qt_libraries(names):
    return sorted(name for name in names if "libQt6" in name)


def main():
    program = Path(sys.argv[1]).resolve()
    window = program.parent / "data" / "libquorix_window.so"
    faults = []

    if "libQt6" in ldd(program):
        faults.append(f"{program.name} links Qt: {ldd(program)}")
    if "libQt6Core" not in ldd(window):
        faults.append(f"the counter-check failed: ldd does not show Qt in {window}")

    gone = 2 ** 22 + 12345  # above Linux's default pid_max: no such process
    for label, arguments in (("a malformed pipe name", ["--vpn-helper", "not-a-pipe", str(os.getpid())]),
                             ("a parent that is gone", ["--vpn-helper", "quorix-vpn-0", str(gone)])):
        opened, code = loaded_objects([str(program), *arguments])
        if code == 0:
            faults.append(f"helper mode with {label} ended with 0")
        if qt_libraries(opened) or any("quorix_window" in name for name in opened):
            faults.append(f"helper mode with {label} loaded {qt_libraries(opened) or 'the window library'}")
        print(f"helper mode, {label}: exit {code}, {len(opened)} objects loaded, none of Qt")

    # UI mode with the xcb platform and no display: the window fails, after
    # the entry loaded the window library and with it Qt.
    opened, code = loaded_objects([str(program)], {"QT_QPA_PLATFORM": "xcb"})
    if not any(name.endswith("libquorix_window.so") for name in opened) or not qt_libraries(opened):
        faults.append(f"the counter-check failed: UI mode (exit {code}) loaded {sorted(opened)}")
    else:
        print(f"UI mode: loaded the window library and {len(qt_libraries(opened))} Qt libraries")

    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
