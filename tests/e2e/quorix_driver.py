"""Drives the real program of a development build from outside, as a user would.

Shared by the end-to-end journeys, the fault matrix, scripts/screenshots and
scripts/bench. Everything here talks to real processes:

  DemoService  the local stand-in service (tools/demo_service) on the port the
               dev build is made for, with its admin API
  Desktop      an X server of its own (Xvfb) with trayer holding the tray
  Program      one run of the program in a home of its own, with a private
               D-Bus session and a throw-away keyring, its VPN helper started
               through a launcher that stands in for pkexec
  Inspector    one connection to the program's test inspector (dev builds
               only): a JSON request a line, its reply a line
"""

import fcntl
import json
import os
import shutil
import signal
import socket
import ssl
import subprocess
import tempfile
import time
import urllib.error
import urllib.parse
import urllib.request
from pathlib import Path

# The dev build's service address (CMakePresets.json, preset dev).
SERVICE_PORT = 47443
ROOT = Path(__file__).resolve().parent.parent.parent


class DriverError(Exception):
    pass


class SanitizerReport(DriverError):
    """A process of the run ended with a sanitizer report, or could only be
    killed (so no leak check ran)."""


# What the address, leak and undefined-behaviour sanitizers print when they
# find something. Builds without sanitizers never print them.
SANITIZER_MARKERS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
                     "SUMMARY: AddressSanitizer", "SUMMARY: UndefinedBehaviorSanitizer")


def sanitizer_report_in(text, limit=4000):
    """The first sanitizer report in `text`, from a few lines before its
    first marker; "" when there is none."""
    found = [text.find(marker) for marker in SANITIZER_MARKERS]
    found = [at for at in found if at >= 0]
    if not found:
        return ""
    begin = min(found)
    for _ in range(3):
        begin = text.rfind("\n", 0, begin)
        if begin < 0:
            break
    begin = max(begin + 1, 0)
    excerpt = text[begin:begin + limit]
    return excerpt + ("\n[...]" if len(text) - begin > limit else "")


def with_sanitizer_log(env, log_path):
    """`env` with the sanitizer reports of a process started with it sent to
    `log_path`.<pid> (a file of its own for each process, so none is lost in
    shared output or in output nobody captures), other options kept."""
    env = dict(env)
    for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS"):
        kept = [option for option in env.get(name, "").split(":") if option and not option.startswith("log_path=")]
        env[name] = ":".join(kept + [f"log_path={log_path}"])
    return env


def new_sanitizer_reports(folder, seen):
    """Reports in the sanitizer logs under `folder` not in `seen` (which
    gains them): [(file, excerpt)]."""
    reports = []
    if not folder.is_dir():
        return reports
    for path in sorted(folder.iterdir()):
        if path in seen or not path.is_file():
            continue
        seen.add(path)
        # Only reports count: with print_suppressions on, a clean run writes
        # its table of suppressed leaks here too.
        excerpt = sanitizer_report_in(path.read_text(errors="replace"))
        if excerpt:
            reports.append((path, excerpt))
    return reports


def text_since(path, offset):
    try:
        with open(path, "rb") as file:
            file.seek(offset)
            return file.read().decode(errors="replace")
    except OSError:
        return ""


def file_size(path):
    try:
        return path.stat().st_size
    except OSError:
        return 0


def wait_until(condition, timeout, what, interval=0.1):
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise DriverError(f"gave up after {timeout} s waiting for {what}")
        time.sleep(interval)


def port_taken(port):
    for family, address in ((socket.AF_INET, "127.0.0.1"), (socket.AF_INET6, "::1")):
        with socket.socket(family) as probe:
            probe.settimeout(1)
            try:
                probe.connect((address, port))
                return True
            except OSError:
                pass
    return False


def alive(pid):
    """Whether `pid` runs (a zombie has ended)."""
    try:
        stat = Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return False
    return stat[stat.rfind(")") + 2:][:1] != "Z"


def end_processes(pids, timeout, what):
    """SIGTERM, then up to `timeout` s for the processes to end by themselves
    (a sanitized program's leak check runs at its normal exit); SIGKILL as the
    last resort. What had to be killed: [text]."""
    for pid in pids:
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
    deadline = time.monotonic() + timeout
    while any(alive(pid) for pid in pids) and time.monotonic() < deadline:
        time.sleep(0.1)
    killed = []
    for pid in pids:
        if alive(pid):
            try:
                os.kill(pid, signal.SIGKILL)
                killed.append(f"{what} (pid {pid}) did not end within {timeout} s of SIGTERM and was killed "
                              "with SIGKILL: no leak check ran")
            except ProcessLookupError:
                pass
    return killed


def stop(process, group=False, timeout=10):
    """Ends the process; with group, whatever is left of its process group
    too. True when it ended on SIGTERM, False when it had to be killed."""
    if process is None:
        return True

    def signal_it(number):
        try:
            if group:
                os.killpg(process.pid, number)
            elif process.poll() is None:
                process.send_signal(number)
        except ProcessLookupError:
            pass

    ended = True
    signal_it(signal.SIGTERM)
    try:
        process.wait(timeout)
    except subprocess.TimeoutExpired:
        ended = False
        signal_it(signal.SIGKILL)
        process.wait()
    if group:
        # The leader may be gone while members of its group live on.
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    return ended


def group_members(group):
    """Live processes of the process group `group`: {pid: command line}."""
    found = {}
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            stat = (entry / "stat").read_text()
            arguments = (entry / "cmdline").read_bytes().split(b"\0")
        except OSError:
            continue
        fields = stat[stat.rfind(")") + 2:].split()
        if len(fields) > 2 and fields[0] != "Z" and int(fields[2]) == group:
            found[int(entry.name)] = " ".join(word.decode(errors="replace") for word in arguments if word)
    return found


def processes_running(folder):
    """Live (not zombie) processes whose program lies under `folder`, or whose
    command line names a file there: {pid: command line}."""
    folder = str(folder).rstrip("/") + "/"
    found = {}
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            arguments = (entry / "cmdline").read_bytes().split(b"\0")
            stat = (entry / "stat").read_text()
        except OSError:
            continue
        if stat[stat.rfind(")") + 2:][:1] == "Z":
            continue
        words = [word.decode(errors="replace") for word in arguments if word]
        if any(word.startswith(folder) for word in words[:2]):
            found[int(entry.name)] = " ".join(words)
    return found


class DemoService:
    """The demo service on the dev build's port, with state of its own in `work`."""

    def __init__(self, build, work, extra_args=()):
        self.build = Path(build)
        self.work = Path(work)
        self.extra_args = list(extra_args)
        self.process = None
        self.ready = {}
        self.log_path = self.work / "service.log"

    def start(self, timeout=30, port_wait=1200):
        # Journeys, benchmarks and the screenshot walk all need the one port
        # the dev build talks to: they take turns.
        self._port_lock = open(f"/tmp/quorix-demo-port-{SERVICE_PORT}.lock", "w")
        wait_until(lambda: self._try_lock(), port_wait, f"the demo service's port {SERVICE_PORT} to be free", 0.5)
        if port_taken(SERVICE_PORT):
            try:
                wait_until(lambda: not port_taken(SERVICE_PORT), 120, f"port {SERVICE_PORT}", 1)
            except DriverError:
                raise DriverError(f"port {SERVICE_PORT} is taken (is scripts/demo running?); stop that first") from None
        self.work.mkdir(parents=True, exist_ok=True)
        ready = self.work / "service-ready.json"
        ready.unlink(missing_ok=True)
        ca_dir = ROOT / "build" / "demo-service"
        ca_dir.mkdir(parents=True, exist_ok=True)
        # Searched for sanitizer reports when the service ends.
        self._log_start = file_size(self.log_path)
        with open(self.log_path, "ab") as log:
            self.process = subprocess.Popen(
                [str(self.build / "bin" / "tools" / "demo_service"), "--port", str(SERVICE_PORT),
                 "--ca-file", str(ca_dir / "ca.pem"),
                 "--state-file", str(self.work / "service-state.json"),
                 "--ready-file", str(ready)] + self.extra_args,
                stdout=log, stderr=subprocess.STDOUT)

        def is_ready():
            if self.process.poll() is not None:
                raise DriverError(f"the demo service exited with {self.process.returncode}:\n"
                                  + self.log_path.read_text(errors="replace")[-2000:])
            return ready.exists() and ready.stat().st_size > 0

        wait_until(is_ready, timeout, "the demo service")
        self.ready = json.loads(ready.read_text())
        self._tls = ssl.create_default_context(cafile=self.ready["ca_file"])
        return self

    @property
    def origin(self):
        return self.ready["origin"]

    def admin(self, method, path, body=None):
        """A call to the admin API; its JSON answer (or None when it has no body)."""
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.origin + path, data=data, method=method,
                                         headers={"X-Quorix-Admin-Token": self.ready["admin_token"],
                                                  "Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, context=self._tls, timeout=20) as answer:
                text = answer.read()
        except urllib.error.HTTPError as error:
            raise DriverError(f"admin {method} {path}: {error.code} {error.read()[:300]!r}") from None
        return json.loads(text) if text.strip() else None

    def fault(self, **rule):
        return self.admin("POST", "/__admin/faults", rule)

    def clear_faults(self):
        return self.admin("DELETE", "/__admin/faults")

    def requests(self, path=None):
        suffix = "" if path is None else "?path=" + urllib.parse.quote(path)
        return self.admin("GET", "/__admin/requests" + suffix)["count"]

    def verification_link(self, email):
        return self.admin("GET", "/__admin/verification-link?email=" + urllib.parse.quote(email))

    def state(self):
        return self.admin("GET", "/__admin/state")

    def submit_form(self, url, fields):
        """A browser's POST of a form on one of this service's pages: (status, body)."""
        data = urllib.parse.urlencode(fields).encode()
        request = urllib.request.Request(url, data=data, method="POST")
        try:
            with urllib.request.urlopen(request, context=self._tls, timeout=20) as answer:
                return answer.status, answer.read().decode(errors="replace")
        except urllib.error.HTTPError as error:
            return error.code, error.read().decode(errors="replace")

    def open_in_browser(self, url):
        """What a browser gets for `url` of this service: (status, Location header, body)."""

        class NoRedirects(urllib.request.HTTPRedirectHandler):
            def redirect_request(self, *args, **kwargs):
                return None

        opener = urllib.request.build_opener(NoRedirects, urllib.request.HTTPSHandler(context=self._tls))
        try:
            with opener.open(url, timeout=20) as answer:
                return answer.status, answer.headers.get("Location"), answer.read()
        except urllib.error.HTTPError as error:
            return error.code, error.headers.get("Location"), error.read()

    def _try_lock(self):
        try:
            fcntl.flock(self._port_lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            return True
        except BlockingIOError:
            return False

    def stop(self, check=True):
        """Ends the service (SIGTERM: it exits in order, so its leak check
        runs) and searches what it printed for sanitizer reports: raises
        SanitizerReport (unless `check` is off) and returns the problems."""
        problems = []
        if self.process is not None:
            if not stop(self.process, timeout=60):
                problems.append(f"the demo service (pid {self.process.pid}) did not end within 60 s of SIGTERM "
                                "and was killed with SIGKILL: no leak check ran")
            report = sanitizer_report_in(text_since(self.log_path, self._log_start))
            if report:
                problems.append(f"sanitizer report of the demo service in {self.log_path}:\n{report}")
        self.process = None
        if getattr(self, "_port_lock", None) is not None:
            self._port_lock.close()  # closing releases the lock
            self._port_lock = None
        if problems and check:
            raise SanitizerReport("\n".join(problems))
        return problems


class Desktop:
    """An X server of its own, with trayer as a real notification area."""

    def __init__(self, with_tray=True):
        self.with_tray = with_tray
        self.display = None
        self._xvfb = None
        self._tray = None

    def start(self, timeout=30):
        self._xvfb = subprocess.Popen(["Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1600x1000x24"],
                                      stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        number = self._xvfb.stdout.readline().strip()
        if not number:
            raise DriverError("Xvfb did not start")
        self.display = ":" + number.decode()
        if self.with_tray:
            env = dict(os.environ, DISPLAY=self.display)
            self._tray = subprocess.Popen(["trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel",
                                           "--width", "200", "--height", "32"],
                                          env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return self

    def stop(self):
        stop(self._tray)
        stop(self._xvfb)
        if self._xvfb is not None and self._xvfb.stdout is not None:
            self._xvfb.stdout.close()


class Inspector:
    """One connection to the program's test inspector."""

    def __init__(self, path, program, timeout=60):
        deadline = time.monotonic() + timeout
        while True:
            if program.poll() is not None:
                raise DriverError(f"the program exited with {program.returncode} before its inspector answered")
            self._socket = socket.socket(socket.AF_UNIX)
            try:
                self._socket.connect(str(path))
                break
            except OSError:
                self._socket.close()
                if time.monotonic() > deadline:
                    raise DriverError(f"no test inspector at {path} (is the dev build's QUORIX_TEST_INSPECTOR on?)")
                time.sleep(0.1)
        self._lines = self._socket.makefile("r", encoding="utf-8")

    def ask(self, command, **fields):
        request = {"command": command, **fields}
        self._socket.sendall((json.dumps(request) + "\n").encode())
        line = self._lines.readline()
        if not line:
            raise DriverError(f"the program closed the inspector connection during {request}")
        return json.loads(line)

    def must(self, command, **fields):
        reply = self.ask(command, **fields)
        if not reply.get("ok"):
            raise DriverError(f"{command} {fields}: {reply.get('error', 'failed')} "
                              f"(reply {json.dumps(reply, ensure_ascii=False)})")
        return reply

    # The steps a user takes.
    def wait(self, name, timeout=10.0, visible=None, enabled=None, text=None):
        fields = {"name": name, "timeoutMs": int(timeout * 1000)}
        if visible is not None:
            fields["visible"] = visible
        if enabled is not None:
            fields["enabled"] = enabled
        if text is not None:
            fields["text"] = text
        return self.must("wait", **fields)

    def shown(self, name):
        reply = self.ask("find", name=name)
        return bool(reply.get("ok") and reply.get("found") and reply.get("visible"))

    def click(self, name):
        return self.must("click", name=name)

    def key(self, key):
        return self.must("key", key=key)

    def fill(self, name, text):
        self.must("type", name=name, text="")
        self.key("Ctrl+A")
        self.key("Backspace")
        reply = self.must("type", name=name, text=text)
        if reply.get("text") != text:
            # With a screen reader's bus on, Qt hands each key to the bus
            # first and delivers it when the bus answers: the last keys may
            # still be on their way.
            reply = self.ask("wait", name=name, text=text, timeoutMs=5000)
            if not reply.get("ok"):
                raise DriverError(f"'{name}' shows {reply.get('text')!r} after typing {text!r}")
        return reply

    def text(self, name):
        return self.must("find", name=name).get("text", "")

    def property(self, name, prop):
        return self.must("property", name=name, property=prop).get("value")

    def state(self):
        return self.must("state")

    def texts(self):
        """Every text the window shows now."""
        return self.must("texts").get("texts", [])

    def tray_action(self, text):
        return self.must("trayAction", text=text)

    def close_window(self):
        return self.must("close")

    def screenshot(self, path):
        return self.must("screenshot", path=str(path))

    def wait_state(self, key, value, timeout=30.0):
        return wait_until(lambda: self.state().get(key) == value, timeout, f"state {key} = {value!r}")

    def close(self):
        try:
            self._lines.close()
            self._socket.close()
        except OSError:
            pass


LAUNCHER = """#!/bin/sh
# Stands in for pkexec: {declined} declines, otherwise runs the helper in place
# (as pkexec does) and notes its process id.
echo $$ >> '{pids}'
if [ -e '{declined}' ]; then exit 126; fi
# The helper, and the runtime it starts, report to sanitizer logs of their own.
export ASAN_OPTIONS='{asan}' UBSAN_OPTIONS='{ubsan}'
exec "$@"
"""


class Program:
    """One run of the program, in a home of its own under `work` (kept
    between runs, so a second run finds what the first one stored)."""

    def __init__(self, build, work, desktop=None, keyring=True, extra_env=None, arguments=(), session_bus=None):
        self.build = Path(build)
        # The address of a session bus the test runs (to watch what the
        # program says on it); otherwise the program gets one of its own.
        self.session_bus = session_bus
        self.work = Path(work)
        self.desktop = desktop
        self.keyring = keyring
        self.extra_env = dict(extra_env or {})
        self.arguments = list(arguments)
        self.process = None
        self.inspector = None
        self.log_path = None
        self._sockets = None
        self._log_start = 0
        self._reports_seen = set()

    @property
    def executable(self):
        return self.build / "bin" / "QuorixVezuziVizidu"

    @property
    def helper_pids_file(self):
        return self.work / "helper-pids"

    @property
    def decline_file(self):
        return self.work / "decline-elevation"

    @property
    def runtime_fault_file(self):
        """While it exists, the runtime stand-in refuses every document it
        is given to check: every start of a tunnel fails."""
        return self.work / "runtime-refuses"

    @property
    def sanitizer_logs(self):
        """Where each process of this run (program, second starts, helper,
        runtime stand-in) writes its sanitizer reports, a file for each."""
        return self.work / "sanitizer"

    @property
    def sockets(self):
        """The run's runtime folder: its sockets (the inspector's, the single
        instance's) need a path shorter than a work folder may be."""
        if self._sockets is None:
            self._sockets = Path(tempfile.mkdtemp(prefix="quorix-e2e-"))
        return self._sockets

    def environment(self):
        home = self.work / "home"
        for folder in ("home", "home/config", "home/data", "home/cache", "tmp"):
            (self.work / folder).mkdir(mode=0o700, parents=True, exist_ok=True)
        self.sanitizer_logs.mkdir(parents=True, exist_ok=True)
        launcher = self.work / "launcher"
        vpn_env = with_sanitizer_log(os.environ, self.sanitizer_logs / "vpn")
        launcher.write_text(LAUNCHER.format(pids=self.helper_pids_file, declined=self.decline_file,
                                            asan=vpn_env["ASAN_OPTIONS"], ubsan=vpn_env["UBSAN_OPTIONS"]))
        launcher.chmod(0o700)
        env = with_sanitizer_log(os.environ, self.sanitizer_logs / "program")
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_CURRENT_DESKTOP",
                     "KDE_FULL_SESSION", "SESSION_MANAGER"):
            env.pop(name, None)
        if self.session_bus is not None:
            env["DBUS_SESSION_BUS_ADDRESS"] = self.session_bus
        if self.desktop is not None:
            env.update({"QT_QPA_PLATFORM": "xcb", "DISPLAY": self.desktop.display})
        else:
            env["QT_QPA_PLATFORM"] = "offscreen"
        env.update({
            "QT_QUICK_BACKEND": "software",
            "HOME": str(home),
            "XDG_CONFIG_HOME": str(home / "config"),
            "XDG_DATA_HOME": str(home / "data"),
            "XDG_CACHE_HOME": str(home / "cache"),
            "XDG_RUNTIME_DIR": str(self.sockets),
            "TMPDIR": str(self.work / "tmp"),
            "QUORIX_TEST_INSPECTOR_SOCKET": str(self.sockets / "inspector.socket"),
            "QUORIX_TEST_VPN_LAUNCHER": str(launcher),
            "QUORIX_RUNTIME_STUB_CHECK_FAIL_WHILE": str(self.runtime_fault_file),
        })
        env.update(self.extra_env)
        return env

    def command_line(self, arguments=()):
        program = [str(self.executable)] + list(arguments)
        if self.keyring and shutil.which("dbus-run-session") and shutil.which("gnome-keyring-daemon"):
            # The keyring of this run lives in the run's own home, so a second
            # start finds the session the first one stored. Its password only
            # protects this throw-away keyring.
            program = ["sh", "-c",
                       'printf quorix-e2e | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1; '
                       'exec "$0" "$@"'] + program
            if self.session_bus is None:
                program = ["dbus-run-session", "--"] + program
        return program

    def start(self, name="program", connect_inspector=True):
        """Starts the program; its output goes to <work>/<name>.log."""
        self.log_path = self.work / f"{name}.log"
        env = self.environment()
        # Reports found later are this run's: earlier runs in the same home
        # were checked when they ended.
        self._log_start = file_size(self.log_path)
        self._reports_seen.update(self.sanitizer_logs.iterdir())
        with open(self.log_path, "ab") as log:
            # A process group of its own: the bus and the keyring end with it.
            self.process = subprocess.Popen(self.command_line(self.arguments), env=env, stdout=log,
                                            stderr=subprocess.STDOUT, start_new_session=True)
        if connect_inspector:
            self.inspector = Inspector(self.sockets / "inspector.socket", self.process)
        return self

    def second_start(self, arguments, timeout=60):
        """Another start of the program beside the running one (as a browser
        starts it for a link); its exit code. It shares the first run's
        session bus, so it finds the running instance as a user's would."""
        env = with_sanitizer_log(self.environment(), self.sanitizer_logs / "second-start")
        env.pop("QUORIX_TEST_INSPECTOR_SOCKET", None)
        with open(self.work / "second-start.log", "ab") as log:
            second = subprocess.Popen([str(self.executable)] + list(arguments), env=env, stdout=log,
                                      stderr=subprocess.STDOUT)
        try:
            second.wait(timeout)
        except subprocess.TimeoutExpired:
            second.kill()
            second.wait()
            raise
        # It has ended: its reports fail the step that started it.
        reports = [(path, excerpt) for path, excerpt in new_sanitizer_reports(self.sanitizer_logs, set())
                   if path.name.startswith(f"second-start.{second.pid}")]
        self._reports_seen.update(path for path, _ in reports)
        if reports:
            raise SanitizerReport("\n".join(f"sanitizer report of a second start in {path}:\n{excerpt}"
                                            for path, excerpt in reports))
        return second.returncode

    def log(self):
        return self.log_path.read_text(errors="replace") if self.log_path and self.log_path.exists() else ""

    def wait_log(self, text, timeout=30.0):
        return wait_until(lambda: text in self.log(), timeout, f"{text!r} in the program's log")

    def helper_pids(self):
        if not self.helper_pids_file.exists():
            return []
        return [int(line) for line in self.helper_pids_file.read_text().split() if line.strip()]

    def leftovers(self):
        """Processes of this run still alive: the program, its helper or the runtime."""
        found = processes_running(self.build / "bin")
        mine = {}
        for pid, line in found.items():
            try:
                environ = Path(f"/proc/{pid}/environ").read_bytes()
            except OSError:
                environ = b""
            if str(self.work).encode() in environ or pid in self.helper_pids():
                mine[pid] = line
        return mine

    def vpn_processes(self):
        """The helper and the runtime of this run, while alive."""
        runtime = str(self.build / "bin" / "runtime") + "/"
        return {pid: line for pid, line in self.leftovers().items()
                if "--vpn-helper" in line or line.startswith(runtime)}

    def wait_exit(self, timeout=30.0):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise DriverError(f"the program did not exit within {timeout} s") from None

    def stop(self, check=True):
        """Ends the run and searches what its processes left for sanitizer
        reports: raises SanitizerReport (unless `check` is off) and returns
        the problems found.

        The program quits in order on SIGTERM (and takes its VPN session
        down), so it alone gets the signal first and time to exit normally,
        which is when LeakSanitizer runs; the session bus and the keyring of
        its group follow, and the helper and the runtime get time to end after
        it. SIGKILL is the last resort and is itself a problem."""
        if self.inspector is not None:
            self.inspector.close()
            self.inspector = None
        problems = []
        if self.process is not None:
            programs = [pid for pid, line in group_members(self.process.pid).items()
                        if line.split(" ", 1)[0] == str(self.executable)]
            problems += end_processes(programs, 60, "the program")
            # After the program: the helper sees the pipe closed and ends
            # the runtime (the runtime's group watcher is not ours to end).
            try:
                wait_until(lambda: not self.vpn_processes(), 30, "the helper and the runtime to end", 0.2)
            except DriverError:
                problems += end_processes(list(self.vpn_processes()), 10, "a VPN process")
            stop(self.process, group=True)
        if self._sockets is not None:
            shutil.rmtree(self._sockets, ignore_errors=True)
            self._sockets = None
        problems += self.sanitizer_problems()
        self.process = None
        if problems and check:
            raise SanitizerReport("\n".join(problems))
        return problems

    def sanitizer_problems(self):
        """Sanitizer reports of this run's ended processes not yet seen."""
        problems = []
        helpers = set(self.helper_pids())
        for path, excerpt in new_sanitizer_reports(self.sanitizer_logs, self._reports_seen):
            name, _, pid = path.name.partition(".")
            if name == "vpn":
                name = "the helper" if pid.isdigit() and int(pid) in helpers else "the runtime stand-in"
            problems.append(f"sanitizer report of {name} (pid {pid}) in {path}:\n{excerpt}")
        if self.log_path is not None:
            report = sanitizer_report_in(text_since(self.log_path, self._log_start))
            if report:
                problems.append(f"sanitizer report in {self.log_path}:\n{report}")
            self._log_start = file_size(self.log_path)
        return problems
