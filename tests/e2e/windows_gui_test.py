#!/usr/bin/env python3
"""The Windows program as a user meets it, under Wine on a display of its own:
the end-to-end twin (the shipped program plus the test inspector) from a copy
of the deployed folder, Qt drawing through OpenGL as it ships.

CTest sets QUORIX_BUILD_DIR (the windows-native tree) and
QUORIX_E2E_ARTIFACTS; each test keeps its work folder (the program's output,
pictures, timings) there.
"""

import json
import os
import shutil
import socket
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from quorix_driver import ROOT, DemoService, DriverError, wait_until  # noqa: E402
from windows_driver import WineDesktop, WindowsProgram, windows_path  # noqa: E402

BUILD = Path(os.environ.get("QUORIX_BUILD_DIR", ROOT / "build" / "windows-native"))
ARTIFACTS = Path(os.environ.get("QUORIX_E2E_ARTIFACTS", BUILD / "e2e-artifacts"))
# The demo service is a Linux program: it comes from a Linux tree beside this
# one, the dev tree unless named. A tree named on purpose must have it: then
# its absence fails the tests instead of skipping them.
DEMO_BUILD_NAMED = "QUORIX_DEMO_SERVICE_BUILD" in os.environ
DEMO_BUILD = Path(os.environ.get("QUORIX_DEMO_SERVICE_BUILD", ROOT / "build" / "dev"))
TRUST_CA = os.environ.get("QUORIX_TRUST_TEST_CA", str(BUILD / "quorix_trust_test_ca.exe"))
DEMO_PASSWORD = "demo-password"
CONNECT = "Подключить"
CONNECTED = "VPN подключён."
NOT_CONNECTED = "Подключение не установлено."


class WindowsProgramCase(unittest.TestCase):
    """One test: its own folder, a fresh display and Wine server, a prefix
    with no stored credentials (so the program starts signed out)."""

    @classmethod
    def setUpClass(cls):
        cls.desktop = WineDesktop(BUILD).start()
        cls.addClassCleanup(cls.desktop.stop)

    def setUp(self):
        self.name = f"{type(self).__name__}.{self._testMethodName}"
        self.work = ARTIFACTS / self.name
        shutil.rmtree(self.work, ignore_errors=True)
        self.work.mkdir(parents=True)
        self.desktop.forget_credentials()
        self.programs = []
        self.looks = 0
        self.timings = {}
        self.addCleanup(self._finish)

    def program(self, **options):
        program = WindowsProgram(BUILD, self.work, self.desktop, **options)
        self.programs.append(program)
        return program

    def look(self, program, step):
        """What the window shows now, as text and as a picture."""
        self.looks += 1
        stem = self.work / f"look-{self.looks:02d}-{step}"
        texts = program.inspector.texts()
        stem.with_suffix(".json").write_text(json.dumps(texts, ensure_ascii=False, indent=1))
        program.inspector.screenshot(windows_path(stem.with_suffix(".png")))
        self.assertTrue(stem.with_suffix(".png").stat().st_size > 0)
        return texts

    def _finish(self):
        for program in self.programs:
            program.stop()
            # The helper's safe log is what tells why a session failed; the
            # rest of the copied folder (84 MB) tells nothing afterwards.
            for log in program.folder.glob("*.safe.log"):
                shutil.copy2(log, self.work / log.name)
            shutil.rmtree(program.folder, ignore_errors=True)
        (self.work / "timings.json").write_text(json.dumps(self.timings, indent=1))


class SignInScreen(WindowsProgramCase):
    def test_starts_signed_out_on_the_sign_in_form_and_ends_when_closed(self):
        app = self.program().deploy()
        started = time.monotonic()
        app.start()
        ui = app.inspector
        ui.wait("login-submit", timeout=120)
        self.timings["start_to_sign_in_form_s"] = round(time.monotonic() - started, 2)
        ui.wait("login-screen")
        state = ui.state()
        self.assertEqual(state["visibility"], "windowed", state)
        self.assertEqual(state["title"], "Quorix Vezuzi Vizidu", state)
        # The view fills the main window's client area.
        self.assertEqual((state["width"], state["height"]), (state["clientWidth"], state["clientHeight"]), state)
        texts = self.look(app, "sign-in")
        self.assertIn("Войдите в свой кабинет", texts)

        # Keys reach the focused field through Qt's event delivery; a
        # password shows only its mask, never the text.
        ui.fill("login-email", "demo@quorix.test")
        typed = "Пароль-Secret-1"
        ui.fill("login-password", typed)
        texts = self.look(app, "typed")
        self.assertIn("demo@quorix.test", texts)
        self.assertFalse([text for text in texts if typed in text], texts)
        self.assertNotIn(typed, app.log())

        # A second start with a verified-address link, as the browser makes
        # it, hands the link to the running window (WM_COPYDATA) and ends;
        # the sign-in form shows that the address was confirmed.
        self.assertFalse(ui.shown("email-verified-notice"))
        self.assertEqual(app.second_start(["quorix://verified?status=email_verified"]), 0)
        ui.wait("email-verified-notice", timeout=30)
        self.look(app, "link-handed-over")

        # The title bar's close button while disconnected ends the program,
        # and nothing started from its folder stays (the search does see
        # the program while it runs).
        self.assertTrue(app.leftovers())
        ui.close_window()
        self.assertEqual(app.wait_exit(60), 0, app.log()[-2000:])
        self.timings["start_to_exit_s"] = round(time.monotonic() - started, 2)
        try:
            wait_until(lambda: not app.leftovers(), 30, "the program's processes to end")
        except DriverError:
            self.fail(f"left running: {app.leftovers()}")


class DemoServiceCase(WindowsProgramCase):
    """Against the demo service on the Linux side, over HTTPS on loopback:
    Schannel under Wine checks the service's certificate against the
    prefix's trusted roots, where the demo CA has been put."""

    def setUp(self):
        super().setUp()
        if not (DEMO_BUILD / "bin" / "tools" / "demo_service").exists():
            missing = f"no demo service in {DEMO_BUILD} (build the dev preset's tools/demo_service)"
            if DEMO_BUILD_NAMED:
                self.fail(missing)
            self.skipTest(missing)
        self.service = DemoService(DEMO_BUILD, self.work / "service")
        self.addCleanup(self.service.stop)
        self.service.start()
        self.assertEqual(self.desktop.wine(TRUST_CA, windows_path(self.service.ready["ca_file"])), 0)


class SignedIn(DemoServiceCase):
    def test_signs_in_to_the_dashboard(self):
        app = self.program().deploy()
        started = time.monotonic()
        app.start()
        ui = app.inspector
        ui.wait("login-submit", timeout=120)
        ui.fill("login-email", "demo@quorix.test")
        ui.fill("login-password", DEMO_PASSWORD)
        ui.click("login-submit")
        ui.wait("home-refresh", enabled=True, timeout=60)
        self.timings["start_to_dashboard_s"] = round(time.monotonic() - started, 2)
        self.look(app, "dashboard")
        logins = sum(self.service.requests(path) for path in ("/api/v1/mobile/auth/login", "/api/v1/auth/web/login"))
        self.assertGreater(logins, 0)

        ui.close_window()
        self.assertEqual(app.wait_exit(60), 0, app.log()[-2000:])
        # The session's tokens never reach the program's output.
        tokens = self.service.admin("GET", "/__admin/issued-tokens")["tokens"]
        self.assertTrue(tokens)
        log = app.log()
        self.assertFalse([token for token in tokens if token in log])


class VpnSession(DemoServiceCase):
    """A whole session under Wine: the client polls the runtime stand-in's
    control API, which its MinGW build serves with a Winsock server."""

    def test_connects_hides_when_closed_and_leaves_from_the_tray(self):
        """The twin starts itself as the helper, and the helper runs the
        runtime stand-in (runtime\\sing-box.exe) from the user's copy: the
        twin's helper trusts a folder the user owns, which is all Wine has."""
        app = self.program().deploy()
        # The stand-in needs no Wintun driver, but the helper checks the
        # library a real runtime loads; the deployed folder has none.
        (app.folder / "runtime" / "wintun.dll").write_text("placeholder")
        started = time.monotonic()
        app.start()
        ui = app.inspector
        ui.wait("login-submit", timeout=120)
        ui.fill("login-email", "demo@quorix.test")
        ui.fill("login-password", DEMO_PASSWORD)
        ui.click("login-submit")
        ui.wait("home-refresh", enabled=True, timeout=60)

        # The demo account holds a Windows device; this computer is bound
        # to it once, from the card's picker (which offers only devices of
        # this computer's kind).
        ui.click("nav-devices")
        ui.click("devices-summary-card")
        ui.wait("devices-list", timeout=30)
        devices = ui.property("devices-screen", "deviceIds")
        # A click lands where the button is drawn: while the page still
        # slides in, that is not where it ends up, and the click is lost.
        wait_until(lambda: ui.property("home-stack", "busy") is False, 30, "the devices page to settle")
        ui.click("page-back")
        ui.wait("devices-list", visible=False)
        ui.click("nav-home")
        ui.wait("embedded-vpn-device-picker", timeout=30)
        ui.click("embedded-vpn-device-picker")
        def offered():
            return [device for device in devices if ui.shown(f"embedded-vpn-candidate-{device}")]
        try:
            wait_until(offered, 30, "the picker to offer a device")
        except DriverError:
            self.fail(f"none of {devices} offered; the window shows {self.look(app, 'picker')}")
        offered = offered()
        ui.click(f"embedded-vpn-candidate-{offered[0]}")
        ui.wait("embedded-vpn-bind-device", enabled=True)
        ui.click("embedded-vpn-bind-device")
        ui.wait("embedded-vpn-main", timeout=30)

        ui.wait("embedded-vpn-action", text=CONNECT, enabled=True, timeout=30)
        ui.click("embedded-vpn-action")
        # Fails at once when the card gives up, rather than at the limit.
        try:
            wait_until(lambda: ui.text("embedded-vpn-status") in (CONNECTED, NOT_CONNECTED), 120, "the session's outcome")
        except DriverError as error:
            self.fail(f"{error}; the card shows {ui.text('embedded-vpn-status')!r}")
        self.assertEqual(ui.text("embedded-vpn-status"), CONNECTED)
        self.timings["start_to_connected_s"] = round(time.monotonic() - started, 2)
        self.look(app, "connected")
        ui.screenshot(windows_path(self.work / "connected-dashboard.png"))
        running = app.leftovers()
        # The program, its helper (the same program with --vpn-helper) and
        # the runtime.
        self.assertTrue([line for line in running.values() if "--vpn-helper" in line], running)
        self.assertTrue([line for line in running.values() if "sing-box.exe" in line.lower()], running)

        # Closed while connected: the window hides, the session goes on.
        # The native window hides only when its own VPN state is connected
        # (and shows itself again whenever that state is anything else), so
        # staying hidden is that state; the Windows inspector does not report
        # it otherwise.
        ui.close_window()
        ui.wait_state("visibility", "hidden")
        self.assertIsNone(app.process.poll())
        self.assertEqual(ui.text("embedded-vpn-status"), CONNECTED)
        self.assertEqual(ui.state()["visibility"], "hidden")
        running = app.leftovers()
        self.assertTrue([line for line in running.values() if "--vpn-helper" in line], running)
        self.assertTrue([line for line in running.values() if "sing-box.exe" in line.lower()], running)

        # "Выйти" in the tray: the tunnel goes down and the program ends,
        # with nothing from its folder left behind.
        ui.tray_action("Выйти")
        self.assertEqual(app.wait_exit(60), 0, app.log()[-2000:])
        try:
            wait_until(lambda: not app.leftovers(), 30, "the program's processes to end")
        except DriverError:
            self.fail(f"left running: {app.leftovers()}")
        self.assertNotIn(DEMO_PASSWORD, app.log())


class StartWithTheSession(WindowsProgramCase):
    def test_a_start_with_the_session_waits_in_the_tray(self):
        # What the Run key's value starts: no window, only the tray icon,
        # from which the window opens.
        app = self.program(arguments=["--minimized"]).deploy()
        app.start()
        ui = app.inspector
        ui.wait("login-submit", timeout=120)
        state = ui.state()
        self.assertEqual(state["visibility"], "hidden", state)
        self.assertTrue(state["trayIconShown"], state)
        ui.tray_action("Открыть Quorix")
        ui.wait_state("visibility", "windowed")
        self.assertFalse(ui.state()["trayIconShown"])
        ui.close_window()
        self.assertEqual(app.wait_exit(60), 0)


class Inspector(WindowsProgramCase):
    """The inspector listens on a loopback port any local user can reach:
    only a caller given the token may drive the window."""

    def raw_request(self, port, line):
        with socket.create_connection(("127.0.0.1", port), timeout=60) as connection:
            connection.sendall(line.encode() + b"\n")
            reader = connection.makefile("r", encoding="utf-8")
            first = reader.readline()
            # The connection is closed after a refusal: nothing more comes.
            rest = reader.read()
        return first, rest

    def test_refuses_a_caller_without_the_token(self):
        app = self.program().deploy()
        app.start()
        app.inspector.wait("login-submit", timeout=120)
        port = int((self.work / "inspector-port").read_text())
        for request in ('{"command":"state"}',
                        '{"command":"state","token":"0123456789abcdef0123456789abcdef"}',
                        '{"command":"state","token":""}',
                        'not json'):
            with self.subTest(request=request):
                first, rest = self.raw_request(port, request + '\n{"command":"close"}')
                self.assertEqual(json.loads(first)["ok"], False, first)
                self.assertEqual(rest, "")
        # Still running, and the trusted connection still works.
        self.assertIsNone(app.process.poll())
        self.assertEqual(app.inspector.state()["visibility"], "windowed")
        app.inspector.close_window()
        self.assertEqual(app.wait_exit(60), 0)


if __name__ == "__main__":
    try:
        unittest.main(verbosity=2)
    except DriverError as error:
        print(error, file=sys.stderr)
        sys.exit(1)
