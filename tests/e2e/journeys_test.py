#!/usr/bin/env python3
"""A user's journeys through the real program: the window under Xvfb with a
real tray host, the real VPN helper behind a launcher that stands in for
pkexec, the runtime stand-in, the demo service."""

import urllib.parse

from e2e_case import DEMO_PASSWORD, ProgramCase, main, new_account
from quorix_driver import DriverError, wait_until

CONNECT = "Подключить"
DISCONNECT = "Отключить"
CONNECTED = "VPN подключён."
DISCONNECTED = "VPN отключён."
# The device list's platform choices, from the first: Android, iPhone, iPad,
# Windows, macOS, Linux.
STEPS_TO_LINUX = 5


class Journeys(ProgramCase):
    def register_and_verify(self, app, email, password):
        ui = app.inspector
        ui.wait("login-submit", timeout=60)
        ui.click("auth-mode-register")
        # The form is filled once it is the registration form; a loaded
        # machine may show the switch a little later than the click.
        ui.wait("register-submit", timeout=30)
        ui.fill("login-email", email)
        ui.fill("login-password", password)
        ui.fill("register-password-confirmation", password)
        consents = ("register-offer-consent", "register-privacy-consent", "register-legal-consent")
        for consent in consents:
            ui.click(consent)
        for consent in consents:
            self.assertTrue(ui.property(consent, "checked"), consent)
        ui.wait("register-consent-hint", visible=False)
        ui.click("register-submit")
        try:
            ui.wait("verification-state", timeout=30)
        except DriverError:
            self.look(app, "registration-not-sent")
            raise
        self.look(app, "verification")

        # The mail's link, opened in a browser: the service marks the address
        # verified and sends the browser on to the app link, which starts the
        # program a second time; that start hands the link over and ends.
        link = self.service.verification_link(email)["link"]
        self.secrets["other"].add(urllib.parse.parse_qs(urllib.parse.urlsplit(link).query)["code"][0])
        status, app_link, _ = self.service.open_in_browser(link)
        self.assertEqual(status, 302)
        self.assertTrue(app_link.startswith("quorix://verified?"), app_link)
        self.assertEqual(app.second_start([app_link]), 0)
        ui.wait("email-verified-notice", timeout=30)
        self.assertEqual(ui.text("login-email"), email)

    def bind_this_computer(self, app):
        """The trial's one device is made for Android; re-made for Linux, it
        is offered to this computer, which is bound to it."""
        ui = app.inspector
        ui.click("nav-devices")
        ui.click("devices-summary-card")
        ui.wait("devices-list", timeout=30)
        device = ui.property("devices-screen", "deviceIds")[0]
        ui.wait(f"device-actions-{device}", timeout=30)
        ui.click(f"device-actions-{device}")
        ui.click(f"change-platform-{device}")
        ui.wait("platform-change-dialog")
        ui.must("type", name="platform-change-input", text="")
        for _ in range(STEPS_TO_LINUX):
            ui.key("Down")
        ui.click("confirm-platform-change")
        ui.wait("platform-change-dialog", visible=False, timeout=30)
        ui.wait(f"managed-device-subtitle-{device}", text="Linux · Активно", timeout=30)
        ui.click("page-back")
        ui.wait("devices-list", visible=False)
        ui.click("nav-home")
        ui.click("home-refresh")
        ui.wait("home-refresh", enabled=True, timeout=30)
        ui.wait("embedded-vpn-device-picker", timeout=30)
        ui.click("embedded-vpn-device-picker")
        ui.click(f"embedded-vpn-candidate-{device}")
        ui.wait("embedded-vpn-bind-device", enabled=True)
        ui.click("embedded-vpn-bind-device")
        ui.wait("embedded-vpn-main", timeout=30)
        return device

    def test_from_registration_through_the_tunnel_to_leaving_from_the_tray(self):
        email, password = new_account()
        self.secrets["passwords"].add(password)
        self.start_desktop()
        app = self.program().start()
        ui = app.inspector

        self.register_and_verify(app, email, password)

        # First sign-in: the onboarding, with the free trial.
        ui.fill("login-password", password)
        ui.click("login-submit")
        ui.wait("onboarding-screen", timeout=30)
        self.look(app, "onboarding")
        ui.click("activate-trial")
        ui.wait("home-refresh", enabled=True, timeout=30)

        self.bind_this_computer(app)

        # Connect: the helper (through the pkexec stand-in) runs the runtime.
        ui.wait("embedded-vpn-action", text=CONNECT, enabled=True, timeout=30)
        ui.click("embedded-vpn-action")
        self.wait_vpn(ui, CONNECTED)
        self.assertEqual(len(app.helper_pids()), 1)
        self.assertTrue(app.vpn_processes())
        self.assertEqual(ui.state()["vpnState"], "connected")

        # Live statistics: the session's time runs, the server in use shows.
        ui.wait("vpn-actual-server", timeout=30)
        first = ui.text("vpn-session-duration")
        wait_until(lambda: ui.text("vpn-session-duration") != first, 10, "the session time to move")
        wait_until(lambda: " · " in ui.text("vpn-actual-server"), 30, "the server in use")
        self.assertEqual(ui.text("vpn-selection-mode"), "Автоматически")
        self.look(app, "connected")

        # A server by hand: one the automatic choice did not take.
        in_use = ui.text("vpn-actual-server")
        codes = [node["code"] for node in self.service.ready["nodes"]]
        chosen = next(code for code in reversed(codes) if code not in in_use)
        ui.click("server-selection-card")
        ui.wait(f"server-node-{chosen}", timeout=30)
        # The page measures the nodes' latencies as it opens, and takes no
        # choice until that is done (slow under the sanitizers).
        wait_until(lambda: ui.property(f"server-node-{chosen}", "blocked") is False, 30,
                   "the latency measurement to end")
        ui.click(f"server-node-{chosen}")
        ui.wait("server-selection-list", visible=False, timeout=30)
        ui.wait("vpn-selection-mode", text="Вручную", timeout=30)
        wait_until(lambda: chosen in ui.text("vpn-actual-server"), 30, f"the runtime to use {chosen}")
        self.look(app, "manual-server")

        # Closed while connected: the window goes, the tray icon stays (once
        # the desktop's notification area is up; without one the close ends
        # the program).
        ui.wait_state("trayAvailable", True)
        ui.close_window()
        ui.wait_state("visibility", "hidden")
        self.assertTrue(ui.state()["trayIconShown"])
        self.assertEqual(ui.state()["vpnState"], "connected")

        # "Отключить VPN" there brings the window back and the icon goes.
        ui.tray_action("Отключить VPN")
        ui.wait_state("visibility", "windowed")
        ui.wait_state("vpnState", "disconnected", timeout=30)
        self.assertFalse(ui.state()["trayIconShown"])
        wait_until(lambda: not app.vpn_processes(), 15, "the helper and the runtime to end")
        self.wait_vpn(ui, DISCONNECTED)

        # Connect by itself: switched on while signed in and disconnected,
        # it connects at once, and again at the next sign-in.
        ui.click("home-vpn-settings")
        ui.wait("vpn-autoconnect-switch", timeout=30)
        ui.click("vpn-autoconnect-switch")
        wait_until(lambda: ui.property("vpn-autoconnect-switch", "checked") is True, 10, "auto-connect on")
        ui.click("page-back")
        ui.wait("vpn-settings-list", visible=False)
        self.wait_vpn(ui, CONNECTED)

        ui.click("home-logout")
        ui.wait("login-submit", timeout=30)
        self.look(app, "signed-out")
        self.sign_in(ui, email, password)
        self.wait_vpn(ui, CONNECTED, timeout=90)
        # One helper (one elevation) per connection: by hand, on switching
        # auto-connect on, at this sign-in.
        self.assertEqual(len(app.helper_pids()), 3)
        self.look(app, "auto-connected")

        # To the tray again, and "Выйти" there: the tunnel goes down and
        # nothing stays.
        ui.wait_state("trayAvailable", True)
        ui.close_window()
        ui.wait_state("visibility", "hidden")
        ui.tray_action("Выйти")
        self.assertEqual(app.wait_exit(60), 0)
        self.assert_nothing_left(app)

    def test_sessions_devices_and_a_payment_on_the_provider_page(self):
        self.start_desktop()
        browser_env, opened = self.recording_browser()
        app = self.program(extra_env=browser_env).start()
        ui = app.inspector
        self.sign_in(ui, "demo@quorix.test", DEMO_PASSWORD)

        # Sessions: a desktop session cannot manage them, and says so.
        ui.click("nav-cabinet")
        ui.click("sessions-card")
        ui.wait("sessions-notice", timeout=30)
        self.look(app, "sessions")
        ui.click("page-back")
        ui.wait("sessions-list", visible=False)

        # Devices: a QR code, a deletion, a new device in the freed place.
        ui.click("nav-devices")
        ui.click("devices-summary-card")
        ui.wait("devices-list", timeout=30)
        first, second, third = ui.property("devices-screen", "deviceIds")
        ui.wait(f"show-qr-{first}", timeout=30)
        ui.click(f"show-qr-{first}")
        ui.wait("device-qr-image", timeout=30)
        self.look(app, "device-qr")
        ui.click("qr-done")
        ui.wait("device-qr-dialog", visible=False)

        ui.click(f"device-actions-{second}")
        ui.click(f"delete-device-{second}")
        ui.wait("delete-device-dialog")
        ui.click("confirm-delete-device")
        ui.wait("delete-device-dialog", visible=False, timeout=30)
        ui.wait(f"managed-device-{second}", visible=False, timeout=30)
        self.assertEqual(ui.property("devices-screen", "deviceIds"), [first, third])

        ui.click("add-device")
        ui.wait("device-label-input")
        ui.fill("device-label-input", "Рабочий ПК")
        ui.click("confirm-add-device")
        ui.wait("add-device-dialog", visible=False, timeout=30)
        wait_until(lambda: len(ui.property("devices-screen", "deviceIds")) == 3, 30, "the new device in the list")
        added = next(d for d in ui.property("devices-screen", "deviceIds") if d not in (first, third))
        ui.wait(f"managed-device-label-{added}", text="Рабочий ПК", timeout=30)
        self.look(app, "devices")
        ui.click("page-back")
        ui.wait("devices-list", visible=False)

        # A payment: the provider's page opens in the browser; paid there,
        # the history shows it once refreshed.
        ui.click("nav-payments")
        ui.click("payments-open-card")
        ui.wait("choose-tariff-month", timeout=30)
        ui.click("choose-tariff-month")
        ui.wait("checkout-dialog")
        for consent in ("accept-offer", "accept-privacy", "accept-legal"):
            ui.click(consent)
        ui.wait("create-payment", enabled=True)
        ui.click("create-payment")
        ui.wait("checkout-dialog", visible=False, timeout=30)
        page = wait_until(opened, 30, "the provider's page to be opened")[-1]
        self.assertTrue(page.startswith(self.service.origin + "/pay/"), page)
        address = urllib.parse.urlsplit(page)
        payment = address.path.rsplit("/", 1)[-1]
        token = urllib.parse.parse_qs(address.query)["token"][0]
        self.secrets["other"].add(token)
        ui.wait(f"payment-{payment}-status", text="Ожидает оплаты", timeout=30)

        status, body = self.service.submit_form(page.split("?")[0] + "/confirm", {"token": token})
        self.assertEqual(status, 200, body)
        ui.click("payments-refresh")
        ui.wait(f"payment-{payment}-status", text="Оплачен", timeout=30)
        self.look(app, "paid")


if __name__ == "__main__":
    main()
