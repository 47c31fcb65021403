#!/usr/bin/env python3
"""Faults against the real program: the elevated helper and the runtime
failing or killed, the program itself killed, the service failing in every
way a network and a server can. Each case checks what the user is shown
and that no process of the run is left behind."""

import json
import os
import signal
import subprocess
import time
from pathlib import Path

from e2e_case import DEMO_PASSWORD, ProgramCase, main
from quorix_driver import wait_until

CONNECTED = "VPN подключён."
DISCONNECTED = "VPN отключён."
ERROR = "Подключение не установлено."
RECONNECTING = "Переподключение… Попытка 1 из 3."
RECONNECT_GAVE_UP = "Не удалось восстановить подключение VPN. Подключитесь снова."
# Debian's python, with GLib's D-Bus: the notification recorder's.
SYSTEM_PYTHON = "/usr/bin/python3"
HERE = Path(__file__).resolve().parent
NETWORK_ERROR = "Не удалось связаться с Quorix. Проверьте интернет."
GENERIC_ERROR = "Не удалось выполнить запрос. Повторите попытку."
LARGEST_CONFIGURATION = 2 * 1024 * 1024
# What the demo service sends unless told otherwise.
DEFAULT_DIRECT_DOMAINS = ["ru", "su", "xn--p1ai", "yandex.net", "vk.com"]


def kill(pid):
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


class NotificationService:
    """A session bus of the test's own with a desktop notification service
    on it that notes what it is sent."""

    def __init__(self, work):
        self.record = work / "notifications.jsonl"
        self.address = None
        self._bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.address = self._bus.stdout.readline().strip()
        self._recorder = subprocess.Popen([SYSTEM_PYTHON, str(HERE / "notification_recorder.py"), self.address,
                                           str(self.record)], stdout=subprocess.PIPE, text=True)
        if self._recorder.stdout.readline().strip() != "ready":
            raise RuntimeError("the notification recorder did not start")

    def seen(self):
        if not self.record.exists():
            return []
        return [json.loads(line) for line in self.record.read_text().splitlines() if line.strip()]

    def wait_for(self, summary, timeout=60):
        wait_until(lambda: any(note["summary"] == summary for note in self.seen()), timeout,
                   f"a notification {summary!r}")

    def stop(self):
        for process in (self._recorder, self._bus):
            process.terminate()
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
            process.stdout.close()


class Fault(ProgramCase):
    """The demo account, signed in on a desktop with a tray, this computer
    bound to its Linux device."""

    def notifications(self):
        service = NotificationService(self.work)
        self.addCleanup(service.stop)
        return service

    def signed_in(self, extra_env=None, bind=True, session_bus=None):
        self.start_desktop()
        app = self.program(extra_env=extra_env or {}, session_bus=session_bus).start()
        self.sign_in(app.inspector, "demo@quorix.test", DEMO_PASSWORD)
        if bind:
            self.bind(app)
        return app

    def bind(self, app):
        ui = app.inspector
        linux = next(device["id"] for account in self.service.state()["accounts"]
                     if account["email"] == "demo@quorix.test"
                     for device in account["devices"] if device["platform"] == "linux")
        ui.wait("embedded-vpn-device-picker", timeout=30)
        ui.click("embedded-vpn-device-picker")
        ui.click(f"embedded-vpn-candidate-{linux}")
        ui.wait("embedded-vpn-bind-device", enabled=True)
        ui.click("embedded-vpn-bind-device")
        ui.wait("embedded-vpn-action", text="Подключить", enabled=True, timeout=30)

    def connect(self, app, expect=CONNECTED, timeout=60):
        app.inspector.click("embedded-vpn-action")
        self.wait_vpn(app.inspector, expect, timeout)

    def runtime_pids(self, app):
        runtime = str(app.build / "bin" / "runtime") + "/"
        return [pid for pid, line in app.vpn_processes().items() if line.startswith(runtime)]

    def runtime_pid(self, app):
        return self.runtime_pids(app)[0]

    def hide_to_tray(self, app):
        app.inspector.close_window()
        wait_until(lambda: app.inspector.state()["visibility"] == "hidden", 30, "the window to go to the tray")
        self.assertTrue(app.inspector.state()["trayIconShown"])

    def helper_pid(self, app):
        return next(pid for pid, line in app.vpn_processes().items() if "--vpn-helper" in line)

    def ui_pid(self, app):
        return next(pid for pid, line in app.leftovers().items() if "--vpn-helper" not in line
                    and line.startswith(str(app.executable)))

    def error_text(self, app):
        app.inspector.wait("embedded-vpn-error", timeout=30)
        return app.inspector.text("embedded-vpn-error")

    def assert_vpn_gone(self, app, timeout=15):
        wait_until(lambda: not app.vpn_processes(), timeout, "the helper and the runtime to end")

    def quit(self, app):
        """Closed while disconnected, the program ends; nothing may stay."""
        app.inspector.close_window()
        self.assertEqual(app.wait_exit(60), 0)
        self.assert_nothing_left(app)

    # The VPN side.
    def test_elevation_declined(self):
        app = self.signed_in()
        app.decline_file.touch()
        app.inspector.click("embedded-vpn-action")
        self.wait_vpn(app.inspector, ERROR)
        self.assertEqual(self.error_text(app), "Не удалось запустить VPN. Попробуйте ещё раз.")
        self.look(app, "declined")
        self.assertFalse(app.vpn_processes())
        # Allowed the next time, it connects.
        app.decline_file.unlink()
        self.connect(app)
        app.inspector.click("embedded-vpn-action")
        self.wait_vpn(app.inspector, DISCONNECTED)
        self.quit(app)

    def test_helper_killed_while_connected(self):
        # The tunnel was up and went down by itself: it comes back, with a
        # new helper and runtime and nothing of the old ones left.
        app = self.signed_in()
        self.connect(app)
        helper = self.helper_pid(app)
        # The helper is the program itself, and it maps no Qt library.
        mapped = Path(f"/proc/{helper}/maps").read_text()
        self.assertIn("QuorixVezuziVizidu", mapped)
        self.assertNotIn("libQt6", mapped)
        kill(helper)
        self.wait_vpn(app.inspector, RECONNECTING, timeout=30)
        self.look(app, "helper-killed-reconnecting")
        self.wait_vpn(app.inspector, CONNECTED)
        self.assertNotIn(helper, app.vpn_processes())
        self.assertEqual(len(self.runtime_pids(app)), 1)
        app.inspector.click("embedded-vpn-action")
        self.wait_vpn(app.inspector, DISCONNECTED)
        self.assert_vpn_gone(app)
        self.quit(app)

    def test_runtime_dies_during_stabilization(self):
        # The stand-in ends by itself 100 ms after it started: before the
        # connection has held long enough to count as up.
        app = self.signed_in({"QUORIX_RUNTIME_STUB_EXIT_AFTER_MS": "100"})
        app.inspector.click("embedded-vpn-action")
        self.wait_vpn(app.inspector, ERROR)
        self.look(app, "runtime-died-early")
        self.assert_vpn_gone(app)
        self.quit(app)

    def test_runtime_killed_while_connected_in_the_tray(self):
        # Out of sight in the tray: the user hears of the drop and of the
        # return from the desktop's notifications, and the window stays put.
        notes = self.notifications()
        app = self.signed_in(session_bus=notes.address)
        self.connect(app)
        self.hide_to_tray(app)
        first = self.runtime_pid(app)
        kill(first)
        notes.wait_for("VPN отключился")
        self.assertEqual(app.inspector.state()["trayToolTip"], "Quorix Vezuzi Vizidu — VPN переподключается…")
        notes.wait_for("VPN снова подключён", timeout=90)
        state = app.inspector.state()
        self.assertEqual(state["vpnState"], "connected")
        self.assertEqual(state["visibility"], "hidden")
        self.assertEqual(state["trayToolTip"], "Quorix Vezuzi Vizidu — VPN подключён")
        runtimes = self.runtime_pids(app)
        self.assertEqual(len(runtimes), 1)
        self.assertNotIn(first, runtimes)
        # A newer notice takes the place of the one before.
        seen = notes.seen()
        self.assertEqual([note["summary"] for note in seen], ["VPN отключился", "VPN снова подключён"])
        self.assertEqual(seen[0]["replaces"], 0)
        self.assertNotEqual(seen[1]["replaces"], 0)
        app.inspector.tray_action("Отключить VPN")
        self.wait_vpn(app.inspector, DISCONNECTED)
        self.look(app, "runtime-killed-reconnected")
        self.assert_vpn_gone(app)
        self.quit(app)

    def test_reconnect_gives_up_after_three_failures(self):
        # Once the tunnel is up, every later start fails (the runtime refuses
        # its document): three tries, then the user is told and the window
        # comes back.
        notes = self.notifications()
        app = self.signed_in(session_bus=notes.address)
        fault = app.runtime_fault_file
        self.connect(app)
        self.hide_to_tray(app)
        fault.touch()
        kill(self.runtime_pid(app))
        notes.wait_for("VPN отключился")
        # Pauses of 2, 10 and 30 s before the three tries.
        notes.wait_for("VPN не подключён", timeout=180)
        wait_until(lambda: app.inspector.state()["visibility"] != "hidden", 30, "the window to come back")
        self.assertEqual(self.error_text(app), RECONNECT_GAVE_UP)
        self.look(app, "reconnect-gave-up")
        self.assert_vpn_gone(app)
        self.assertEqual([note["summary"] for note in notes.seen()], ["VPN отключился", "VPN не подключён"])
        fault.unlink()
        self.quit(app)

    def test_disconnect_during_the_reconnect_pause(self):
        app = self.signed_in()
        self.connect(app)
        kill(self.runtime_pid(app))
        self.wait_vpn(app.inspector, RECONNECTING, timeout=30)
        self.look(app, "reconnecting")
        self.assertEqual(app.inspector.text("embedded-vpn-action"), "Отключить")
        app.inspector.click("embedded-vpn-action")
        self.wait_vpn(app.inspector, DISCONNECTED)
        # Past the first pause: no try was made.
        time.sleep(4)
        self.assertEqual(self.vpn_status(app.inspector), DISCONNECTED)
        self.assertFalse(app.vpn_processes())
        self.quit(app)

    def test_start_with_the_session(self):
        # The switch adds and removes the autostart entry; a start the way
        # the entry starts the program shows no window, only the tray icon.
        app = self.signed_in(bind=False)
        ui = app.inspector
        entry = app.work / "home" / "config" / "autostart" / "app.quorix.vizidu.desktop"
        ui.click("home-vpn-settings")
        ui.wait("vpn-launch-at-startup-switch", timeout=30)
        self.assertFalse(entry.exists())

        def switch(on):
            ui.wait("vpn-launch-at-startup-switch", enabled=True)
            ui.click("vpn-launch-at-startup-switch")
            wait_until(lambda: entry.exists() == on, 30, f"the autostart entry {'to come' if on else 'to go'}")
            wait_until(lambda: ui.property("vpn-launch-at-startup-switch", "checked") == on, 30, "the switch")

        switch(True)
        self.assertIn(f'Exec="{app.executable}" --minimized\n', entry.read_text())
        self.look(app, "start-with-the-session")
        switch(False)
        switch(True)
        self.quit(app)

        hidden = self.program(arguments=["--minimized"]).start("autostart")
        hidden.inspector.wait("home-refresh", enabled=True, timeout=60)
        state = hidden.inspector.state()
        self.assertEqual(state["visibility"], "hidden")
        self.assertTrue(state["trayIconShown"])
        self.assertEqual(state["trayToolTip"], "Quorix Vezuzi Vizidu — VPN не подключён")
        hidden.inspector.tray_action("Открыть Quorix")
        wait_until(lambda: hidden.inspector.state()["visibility"] != "hidden", 30, "the window to show")
        self.look(hidden, "opened-from-autostart")
        self.quit(hidden)

    def test_program_killed_while_connected(self):
        app = self.signed_in()
        self.connect(app)
        self.assertTrue(app.vpn_processes())
        kill(self.ui_pid(app))
        # The helper notices its owner is gone and takes the runtime with it.
        self.assert_vpn_gone(app, timeout=2)
        self.assert_nothing_left(app)

    def test_a_node_refused(self):
        # The fastest node of the list stops taking connections: latencies,
        # measured outside the tunnel, show it unreachable and last, and the
        # automatic choice passes it by.
        app = self.signed_in()
        ui = app.inspector
        codes = [node["code"] for node in self.service.ready["nodes"]]
        refused = codes[0]
        self.service.admin("POST", f"/__admin/nodes/{refused}/refuse")
        self.connect(app)
        wait_until(lambda: " · " in ui.text("vpn-actual-server"), 30, "the server in use")
        self.assertNotIn(refused, ui.text("vpn-actual-server"))
        ui.click("server-selection-card")
        ui.wait(f"server-node-{refused}", timeout=30)
        texts = self.look(app, "node-refused")
        shown = [text for text in texts if text in codes]
        self.assertEqual(shown[-1], refused)
        self.assertEqual(texts[texts.index(refused) + 1], "—")
        ui.click("page-back")
        ui.wait("server-selection-list", visible=False)
        ui.click("embedded-vpn-action")
        self.wait_vpn(ui, DISCONNECTED)
        self.quit(app)

    def configuration_size(self, app, copies, suffixes=DEFAULT_DIRECT_DOMAINS):
        """Connects with the service sending `copies` extra nodes and these
        direct-domain suffixes, and returns the size of the configuration the
        runtime got; disconnected again."""
        ui = app.inspector
        self.service.admin("POST", "/__admin/node-copies", {"count": copies})
        self.service.admin("POST", "/__admin/direct-domain-suffixes", {"suffixes": suffixes})
        ui.click("home-refresh")
        ui.wait("home-refresh", enabled=True, timeout=60)
        runs = len(self.runtime_runs())
        self.connect(app, timeout=120)
        # The stand-in notes a run once it has read the whole document, which
        # for two megabytes under the sanitizers can end after the tunnel
        # already counts as up.
        wait_until(lambda: len(self.runtime_runs()) == runs + 1, 60, "the runtime to note its run")
        self.assertEqual(len(self.runtime_runs()), runs + 1)
        ui.click("embedded-vpn-action")
        self.wait_vpn(ui, DISCONNECTED)
        return self.runtime_runs()[-1]["size"]

    def test_largest_configuration_and_one_byte_more(self):
        # The service's node list makes the configuration long; the direct-
        # domain list (each entry its length plus three bytes) makes it
        # exactly as long as wanted. Both are measured, not guessed: the
        # runtime stand-in notes the size of each configuration it gets.
        app = self.signed_in()
        ui = app.inspector
        base = self.configuration_size(app, 0)
        sample = 1000
        per_copy = (self.configuration_size(app, sample) - base) / sample
        copies = int((LARGEST_CONFIGURATION - 40000 - base) / per_copy)
        size = self.configuration_size(app, copies)
        self.assertLess(size, LARGEST_CONFIGURATION - 1000)
        self.assertGreater(size, LARGEST_CONFIGURATION - 60000)

        def suffixes_adding(grow):
            # Entries of at most 250 characters: the app keeps 256 entries of
            # up to 253.
            names = []
            while grow > 0:
                length = min(250, grow - 3) if grow - 253 >= 4 or grow <= 253 else grow - 3 - 10
                names.append(f"{len(names):03d}".rjust(length, "q"))
                grow -= length + 3
            self.assertLessEqual(len(DEFAULT_DIRECT_DOMAINS) + len(names), 256)
            return DEFAULT_DIRECT_DOMAINS + names

        largest = suffixes_adding(LARGEST_CONFIGURATION - size)
        self.assertEqual(self.configuration_size(app, copies, largest), LARGEST_CONFIGURATION)

        # One byte more: refused before any helper is asked for.
        self.service.admin("POST", "/__admin/direct-domain-suffixes",
                           {"suffixes": suffixes_adding(LARGEST_CONFIGURATION + 1 - size)})
        ui.click("home-refresh")
        ui.wait("home-refresh", enabled=True, timeout=60)
        helpers = len(app.helper_pids())
        ui.click("embedded-vpn-action")
        self.wait_vpn(ui, ERROR)
        self.assertEqual(self.error_text(app), "Профиль подключения не поддерживается.")
        self.look(app, "configuration-too-large")
        self.assertEqual(len(app.helper_pids()), helpers)
        self.assertFalse(app.vpn_processes())
        self.quit(app)

    # The service side.
    def signed_out(self):
        self.start_desktop()
        app = self.program().start()
        app.inspector.wait("login-submit", timeout=60)
        app.inspector.fill("login-email", "demo@quorix.test")
        app.inspector.fill("login-password", DEMO_PASSWORD)
        return app

    def sign_in_error(self, app, timeout=60):
        app.inspector.click("login-submit")
        app.inspector.wait("auth-error", timeout=timeout)
        return app.inspector.text("auth-error")

    def test_sign_in_against_a_failing_service(self):
        login = "/api/v1/auth/web/login"
        cases = [
            # (what goes wrong, how the service is made to fail, what the user reads)
            ("service down", None, NETWORK_ERROR),
            ("answer slower than the time limit", {"kind": "delay", "delay_ms": 40000},
             "Сервер отвечает слишком долго. Повторите попытку."),
            ("an HTML page", {"kind": "html"}, GENERIC_ERROR),
            ("malformed JSON", {"kind": "malformed_json"}, GENERIC_ERROR),
            ("status 500", {"kind": "status", "status": 500}, GENERIC_ERROR),
        ]
        app = self.signed_out()
        ui = app.inspector
        for what, fault, message in cases:
            with self.subTest(what):
                if fault is None:
                    self.service.stop()
                else:
                    self.service.fault(path=login, count=1, **fault)
                self.assertEqual(self.sign_in_error(app, timeout=60), message)
                self.look(app, what.replace(" ", "-"))
                # Nothing is lost: the form keeps what was typed, and the
                # next attempt against a working service signs in.
                self.assertEqual(ui.text("login-email"), "demo@quorix.test")
                if fault is None:
                    self.service.start()
                self.service.clear_faults()
        ui.click("login-submit")
        ui.wait("home-refresh", enabled=True, timeout=30)
        self.quit(app)

    def test_a_storm_of_401_answers_makes_one_refresh(self):
        self.start_desktop()
        app = self.program().start()
        ui = app.inspector
        self.sign_in(ui, "demo@quorix.test", DEMO_PASSWORD)
        refresh = "/api/v1/auth/web/refresh"
        for refused, outcome in ((False, "home-refresh"), (True, "login-submit")):
            with self.subTest(refresh_refused=refused):
                self.service.admin("POST", "/__admin/expire-access-tokens")
                self.service.admin("POST", "/__admin/refuse-refresh", {"enabled": refused})
                self.service.admin("DELETE", "/__admin/requests")
                # A reload asks for several things at once; every one meets 401.
                ui.click("home-refresh")
                ui.wait(outcome, enabled=True, timeout=30)
                if refused:
                    ui.wait("auth-error", text="Сессия завершена. Войдите снова.", timeout=30)
                else:
                    self.assertTrue(ui.shown("home-dashboard"))
                self.look(app, "refused" if refused else "refreshed")
                # A 401 handled late would start a second refresh after the
                # screen changed: send the user's next request and count only
                # once the service has seen it, so a late one is already in.
                # (When the refresh was refused the next request is the
                # sign-in itself, which asks for no refresh.)
                me = self.service.requests("/api/v1/me")
                if refused:
                    ui.fill("login-email", "demo@quorix.test")
                    ui.fill("login-password", DEMO_PASSWORD)
                    ui.click("login-submit")
                else:
                    ui.click("home-refresh")
                wait_until(lambda: self.service.requests("/api/v1/me") > me, 30, "the next reload at the service")
                ui.wait("home-refresh", enabled=True, timeout=30)
                self.assertEqual(self.service.requests(refresh), 1)
        self.quit(app)


if __name__ == "__main__":
    main()
