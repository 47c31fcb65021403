"""Drives the Windows program of the windows-native build under Wine, as
quorix_driver.py drives the Linux one.

  WineDesktop      an X server of its own (Xvfb) and a Wine server for the
                   end-to-end prefix (build/windows-native/wineprefix-e2e),
                   whose desktop process keeps the tray on that display
  WindowsProgram   one run of the end-to-end twin (bin-e2e, the program with
                   the test inspector) from a copy of the deployed folder
                   bin/, with Qt drawing through OpenGL (Mesa) into the main
                   window's child, as it ships
  WindowsInspector the twin's inspector over loopback TCP: the port comes
                   from a file the program writes, and the first request
                   carries a random token

Wine passes Unix variables to Windows programs except those starting with
QT_ (which need WINE in front); Windows paths to Linux files are "Z:" and the
path with backslashes.
"""

import os
import secrets
import shutil
import socket
import subprocess
import time
from pathlib import Path

from quorix_driver import DriverError, Inspector, stop, wait_until

WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver"
# What Wine is told about the program's fonts and Qt's rendering: the
# threaded render loop hangs at exit under Wine, and Wine's Direct3D draws
# nothing on a virtual display.
QT_SETTINGS = {
    "WINEQT_QPA_FONTDIR": "Z:/usr/share/fonts/truetype/dejavu",
    "QSG_RENDER_LOOP": "basic",
    "QSG_RHI_BACKEND": "opengl",
    "WINEQT_FORCE_STDERR_LOGGING": "1",
}
# Wine's own store of the credentials QtKeychain writes (CredWriteW).
CREDENTIALS_KEY = r"HKCU\Software\Wine\Credential Manager"


def windows_path(path):
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")


class WineDesktop:
    """Xvfb and a Wine server on the end-to-end prefix, for one test at a
    time (the prefix has one server; CTest's resource lock wine_gui)."""

    def __init__(self, build, prefix=None):
        self.build = Path(build)
        self.prefix = Path(prefix) if prefix else self.build / "wineprefix-e2e"
        self.display = None
        self._xvfb = None

    def environment(self):
        env = dict(os.environ)
        for name in ("WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "SESSION_MANAGER"):
            env.pop(name, None)
        env.update({"WINEPREFIX": str(self.prefix), "WINEDEBUG": "-all",
                    "WINEDLLOVERRIDES": "mscoree,mshtml="})
        if self.display:
            env["DISPLAY"] = self.display
        return env

    def wine(self, *arguments, timeout=120, capture=True):
        """A Windows command run to its end; its exit code."""
        output = subprocess.PIPE if capture else subprocess.DEVNULL
        done = subprocess.run([WINE, *arguments], env=self.environment(), stdin=subprocess.DEVNULL,
                              stdout=output, stderr=subprocess.STDOUT, timeout=timeout)
        return done.returncode

    def start(self):
        self._xvfb = subprocess.Popen(["Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1600x1000x24"],
                                      stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        number = self._xvfb.stdout.readline().strip()
        if not number:
            raise DriverError("Xvfb did not start")
        self.display = ":" + number.decode()
        env = self.environment()
        # A server left by an interrupted run would still hold its old display.
        subprocess.run([WINESERVER, "-k"], env=env, stderr=subprocess.DEVNULL)
        subprocess.run([WINESERVER, "-w"], env=env, timeout=60)
        if not (self.prefix / ".quorix-ready").exists():
            self.prefix.mkdir(parents=True, exist_ok=True)
            subprocess.run([WINE, "wineboot", "--init"], env=env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
            subprocess.run([WINESERVER, "-w"], env=env, timeout=120)
            (self.prefix / ".quorix-ready").touch()
        subprocess.run([WINESERVER, "-p", "60"], env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # A captured first run can hang: warm up uncaptured.
        self.wine("cmd", "/c", "exit", "0", capture=False)
        return self

    def forget_credentials(self):
        """Every credential stored in the prefix, so a run starts signed out."""
        self.wine("reg", "delete", CREDENTIALS_KEY, "/f")

    def stop(self):
        if self.display:
            env = self.environment()
            subprocess.run([WINESERVER, "-k"], env=env, stderr=subprocess.DEVNULL)
            try:
                subprocess.run([WINESERVER, "-w"], env=env, timeout=30)
            except subprocess.TimeoutExpired:
                pass
        stop(self._xvfb)
        if self._xvfb is not None and self._xvfb.stdout is not None:
            self._xvfb.stdout.close()
        self.display = None


class WindowsInspector(Inspector):
    """One connection to the twin's inspector on 127.0.0.1."""

    def __init__(self, port_file, token, program, timeout=120):
        def port():
            if program.poll() is not None:
                raise DriverError(f"the program exited with {program.returncode} before its inspector listened")
            text = port_file.read_text().strip() if port_file.exists() else ""
            return int(text) if text.isdigit() else None

        number = wait_until(port, timeout, f"the inspector's port in {port_file}")
        self._socket = socket.create_connection(("127.0.0.1", number), timeout=timeout)
        # Waits are answered when they end; none of ours is longer.
        self._socket.settimeout(None)
        self._lines = self._socket.makefile("r", encoding="utf-8")
        self.must("hello", token=token)


class WindowsProgram:
    """One run of the end-to-end twin from a folder of its own under `work`:
    the deployed bin/ as it ships, with the twin in the program's place."""

    def __init__(self, build, work, desktop, extra_env=None, arguments=(), folder=None):
        self.build = Path(build)
        self.work = Path(work)
        self.desktop = desktop
        self.extra_env = dict(extra_env or {})
        self.arguments = list(arguments)
        self.folder = Path(folder) if folder else self.work / "program"
        self.process = None
        self.inspector = None
        self.log_path = None

    @property
    def executable(self):
        return self.folder / "QuorixVezuziVizidu.exe"

    @property
    def twin(self):
        return self.build / "bin-e2e" / "QuorixVezuziVizidu.exe"

    def deploy(self):
        """The folder as the installer lays it out, with the twin as program."""
        if not self.twin.exists():
            raise DriverError(f"no end-to-end twin at {self.twin} (QUORIX_WINDOWS_E2E_TWIN)")
        shutil.rmtree(self.folder, ignore_errors=True)
        shutil.copytree(self.build / "bin", self.folder,
                        ignore=shutil.ignore_patterns("*.safe.log", "tools"))
        shutil.copy2(self.twin, self.executable)
        # The twin's window library carries the inspector.
        shutil.copy2(self.twin.parent / "quorix_window.dll", self.folder / "quorix_window.dll")
        return self

    def environment(self, token):
        env = self.desktop.environment()
        env.update(QT_SETTINGS)
        env.update({
            "QUORIX_TEST_INSPECTOR_PORT_FILE": windows_path(self.work / "inspector-port"),
            "QUORIX_TEST_INSPECTOR_TOKEN": token,
        })
        env.update(self.extra_env)
        return env

    def start(self, name="program", connect_inspector=True):
        """Starts the program; Wine's and the program's output go to <work>/<name>.log."""
        self.work.mkdir(parents=True, exist_ok=True)
        if not self.executable.exists():
            self.deploy()
        (self.work / "inspector-port").unlink(missing_ok=True)
        token = secrets.token_hex(16)
        self.log_path = self.work / f"{name}.log"
        self.started_at = time.monotonic()
        with open(self.log_path, "ab") as log:
            self.process = subprocess.Popen([WINE, str(self.executable), *self.arguments],
                                            env=self.environment(token), cwd=self.folder,
                                            stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
        if connect_inspector:
            self.inspector = WindowsInspector(self.work / "inspector-port", token, self.process)
        return self

    def second_start(self, arguments, timeout=120):
        """Another start beside the running one, as a browser starts the
        program for a link; its exit code. Without the inspector's settings:
        a second start never gets that far."""
        env = self.desktop.environment()
        env.update(QT_SETTINGS)
        with open(self.work / "second-start.log", "ab") as log:
            done = subprocess.run([WINE, str(self.executable), *arguments], env=env, cwd=self.folder,
                                  stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT, timeout=timeout)
        return done.returncode

    def leftovers(self):
        """Live processes started from this run's folder (the program, its
        helper, the runtime): Wine shows a Windows program's command line
        with its Windows path."""
        folders = (str(self.folder).lower() + "/", windows_path(self.folder).lower() + "\\")
        found = {}
        for entry in Path("/proc").iterdir():
            if not entry.name.isdigit():
                continue
            try:
                words = (entry / "cmdline").read_bytes().split(b"\0")
                stat = (entry / "stat").read_text()
            except OSError:
                continue
            if stat[stat.rfind(")") + 2:][:1] == "Z":
                continue
            line = " ".join(word.decode(errors="replace") for word in words if word)
            if any(folder in line.lower() for folder in folders):
                found[int(entry.name)] = line
        return found

    def log(self):
        return self.log_path.read_text(errors="replace") if self.log_path and self.log_path.exists() else ""

    def wait_exit(self, timeout=30.0):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise DriverError(f"the program did not exit within {timeout} s") from None

    def stop(self):
        if self.inspector is not None:
            self.inspector.close()
            self.inspector = None
        stop(self.process)
