"""The programs scripts/bench measures, started the same way for each figure:
the minimal Qt Quick window and the client (through the shared driver), on
one display, each reporting its first frame on one clock."""

import os
import subprocess
import time
from pathlib import Path

from quorix_driver import ROOT, DriverError, stop, wait_until

# The build tree measured: the preset scripts/bench names (bench, the
# optimised build with the inspector; or dev, the Debug one).
PRESET = os.environ.get("QUORIX_BENCH_PRESET", "dev")
BUILD = ROOT / "build" / PRESET
BUILD_TITLES = {"bench": "bench preset (Release, as shipped plus the test inspector)", "dev": "dev preset (Debug)"}
MINIMAL = BUILD / "bin" / "bench" / "minimal_quick_window"

# Both programs log their first frame through Qt's logging; this pattern puts
# a CLOCK_MONOTONIC time on the line, the clock time.monotonic() reads.
MESSAGE_PATTERN = "%{time boot} %{category}: %{message}"
FIRST_FRAME = "first frame shown"


def first_frame_time(log_text):
    """The monotonic time on the first-frame line, in seconds; None before it."""
    for line in log_text.splitlines():
        if line.endswith(FIRST_FRAME):
            try:
                return float(line.split()[0])
            except ValueError:  # a line still being written
                return None
    return None


class MinimalWindow:
    """One run of the minimal Qt Quick program on the bench's display."""

    def __init__(self, desktop, bus, work):
        self.work = Path(work)
        self.work.mkdir(parents=True, exist_ok=True)
        (self.work / "runtime").mkdir(mode=0o700, exist_ok=True)
        self.env = dict(os.environ, DISPLAY=desktop.display, QT_QPA_PLATFORM="xcb", QT_QUICK_BACKEND="software",
                        QT_MESSAGE_PATTERN=MESSAGE_PATTERN, XDG_RUNTIME_DIR=str(self.work / "runtime"),
                        DBUS_SESSION_BUS_ADDRESS=bus.address)
        self.env.pop("WAYLAND_DISPLAY", None)
        self.log_path = self.work / "minimal.log"
        self.process = None
        self.started = None

    def start(self):
        with open(self.log_path, "wb") as log:
            self.started = time.monotonic()
            self.process = subprocess.Popen([str(MINIMAL)], env=self.env, stdout=log, stderr=subprocess.STDOUT)
        return self

    def wait_first_frame(self, timeout=30):
        def shown():
            if self.process.poll() is not None:
                raise DriverError(f"the minimal window exited with {self.process.returncode}")
            return first_frame_time(self.log_path.read_text(errors="replace"))
        return wait_until(shown, timeout, "the minimal window's first frame", interval=0.02)

    def stop(self):
        stop(self.process)


def program_env(desktop, bus=None):
    """The client's variables beside the driver's; with `bus`, that session
    instead of one of its own (the driver's keyring wrapper)."""
    env = {"QT_MESSAGE_PATTERN": MESSAGE_PATTERN, "QT_QPA_PLATFORM": "xcb", "DISPLAY": desktop.display}
    if bus is not None:
        env["DBUS_SESSION_BUS_ADDRESS"] = bus.address
    return env


def ui_pid(program):
    """The program's own process (the keyring wrapper starts it as a child)."""
    executable = str(program.executable)
    for pid, line in program.leftovers().items():
        if line.split(" ")[0] == executable and "--vpn-helper" not in line:
            return pid
    raise DriverError("the program's UI process is not running")


class SessionBus:
    """A private D-Bus session with a throw-away keyring, as a desktop session
    has one before any program starts. Without one, Qt and the keychain ask
    libdbus to autolaunch a bus on the X display during start-up, which a
    user's start never pays for."""

    def __init__(self, work):
        self.work = Path(work)
        self.process = None
        self.address = None

    def start(self):
        home = self.work / "home"
        for folder in (home, self.work / "runtime"):
            folder.mkdir(mode=0o700, parents=True, exist_ok=True)
        env = dict(os.environ, HOME=str(home), XDG_DATA_HOME=str(home / "data"),
                   XDG_RUNTIME_DIR=str(self.work / "runtime"))
        env.pop("DISPLAY", None)
        # The password only protects this throw-away keyring.
        self.process = subprocess.Popen(
            ["dbus-run-session", "--", "sh", "-c",
             'printf quorix-bench | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1; '
             'echo "$DBUS_SESSION_BUS_ADDRESS"; exec sleep 86400'],
            env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, start_new_session=True)
        self.address = self.process.stdout.readline().decode().strip()
        if not self.address:
            raise DriverError("no private D-Bus session (scripts/bootstrap installs dbus and gnome-keyring)")
        return self

    def stop(self):
        stop(self.process, group=True)
