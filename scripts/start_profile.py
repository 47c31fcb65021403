#!/usr/bin/env python3
"""Where one start of the program spends its time up to its first frame:
runs it once under strace (file opens, connects and its log line, with
times), signed out in a fresh home on a display and session bus of its own,
and prints when each step of the start happened. strace slows every
system call, so the times are longer than an untraced start's; the order
and the shares are what it shows.

  usage: scripts/start_profile.py [BUILD_DIR]   (default build/bench)

It needs strace (Debian's package of that name), which the test run does
not, so scripts/bootstrap leaves it out.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
from quorix_driver import Desktop  # noqa: E402

# (step, pattern in the traced line); the first line that matches marks it.
STEPS = [
    ("the program's libraries mapped (dynamic loader)", r"plugins/platforms\""),
    ("window library opened (UI mode)", r"libquorix_window\.so"),
    ("X server connected", r"connect\(.*X11-unix"),
    ("platform plug-in up", r"plugins/platforminputcontexts\""),
    ("application library opened", r"data/libapp\.so"),
    ("TLS backend loaded", r"plugins/tls\""),
    ("service name looked up", r"/etc/resolv\.conf"),
    ("QML: Qt Quick Controls style", r"Controls/Material/qmldir"),
    ("QML: Qt Quick Layouts", r"QtQuick/Layouts/qmldir"),
    ("session bus connected", r"connect\(.*dbus-"),
    ("keychain library loaded", r"libsecret"),
    ("first frame shown", r"first frame shown"),
]


def clock(line):
    hours, minutes, seconds = line.split()[1].split(":")
    return (int(hours) * 3600 + int(minutes) * 60 + float(seconds)) * 1000


def main():
    if shutil.which("strace") is None:
        sys.exit("start_profile.py needs strace: apt-get install strace")
    build = Path(sys.argv[1]) if len(sys.argv) > 1 else ROOT / "build" / "bench"
    program = build / "bin" / "QuorixVezuziVizidu"
    work = Path(tempfile.mkdtemp(prefix="quorix-start-profile-"))
    for folder in ("home", "runtime"):
        (work / folder).mkdir(mode=0o700)
    desktop = Desktop(with_tray=False).start()
    trace = work / "strace.txt"
    try:
        env = dict(os.environ, DISPLAY=desktop.display, QT_QPA_PLATFORM="xcb", QT_QUICK_BACKEND="software",
                   HOME=str(work / "home"), XDG_RUNTIME_DIR=str(work / "runtime"),
                   QT_MESSAGE_PATTERN="%{category}: %{message}")
        for name in ("DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                     "XDG_CACHE_HOME"):
            env.pop(name, None)
        process = subprocess.Popen(
            ["dbus-run-session", "--", "strace", "-f", "-tt", "-e", "trace=execve,openat,connect,write",
             "-o", str(trace), str(program)],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and "first frame shown" not in (trace.read_text(errors="replace")
                                                                           if trace.exists() else ""):
            time.sleep(0.2)
        time.sleep(2)  # what follows the frame at once
        os.killpg(process.pid, 15)
        process.wait(30)
    finally:
        desktop.stop()

    lines = [line for line in trace.read_text(errors="replace").splitlines()
             if "= -1" not in line and "resumed>" not in line]
    if not lines:
        sys.exit("no trace")
    start = clock(lines[0])
    found = []
    for step, pattern in STEPS:
        line = next((line for line in lines if re.search(pattern, line)), None)
        if line is not None:
            found.append((clock(line) - start, step))
    frame = next((at for at, step in found if step == "first frame shown"), None)
    print(f"{program} (under strace; trace in {trace})")
    for at, step in sorted(found):
        when = "" if frame is None or step == "first frame shown" else (
            "  before the frame" if at < frame else "  after the frame")
        print(f"{at:8.1f} ms  {step}{when}")


if __name__ == "__main__":
    main()
