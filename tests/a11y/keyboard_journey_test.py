#!/usr/bin/env python3
"""A user who works with the keyboard alone, with a screen reader's bus on:
sign in, bind this computer, connect, choose a server, open and close the
dialogs, disconnect, sign out. Every action is a key; the test looks (at
the inspector's items and at what the accessibility bus says), never clicks.
On the way it listens to the VPN card as a screen reader does: connecting
and disconnecting change what the card is announced as."""

import pyatspi

from a11y_case import AccessibleProgramCase
from e2e_case import DEMO_PASSWORD, main
from quorix_driver import DriverError, wait_until

# A screen's controls and a few spare stops: more Tabs than this and the
# control is not in the focus chain.
MOST_TABS = 60
CARD = "Защита VPN"
CONNECTED = "VPN подключён."
DISCONNECTED = "VPN отключён."


class KeyboardJourney(AccessibleProgramCase):
    # Keys, and what the focus and the bus say after them.
    def key(self, key):
        self.ui.must("key", key=key)

    def typed(self, text):
        self.ui.must("type", text=text)

    def tab_to(self, wanted, role=None, backwards=False, description=None):
        """Tabs until the focus is on a control whose name (or, for a
        password field, description) starts with `wanted` (and whose
        description starts with `description`); returns it."""
        seen = []
        for _ in range(MOST_TABS):
            since = len(self.reader.events)
            self.key("Shift+Tab" if backwards else "Tab")
            focused = self.reader.wait_focus_event(since, timeout=3.0)
            if focused is None:
                continue
            label = focused.name or focused.description
            seen.append(f"{focused.getRoleName()} {label!r}")
            if label.startswith(wanted) and (role is None or focused.getRole() == role) \
                    and (description is None or focused.description.startswith(description)):
                return focused
        self.fail(f"Tab does not reach {wanted!r}; it went through: {seen}")

    def focus_after(self, key):
        """The control a key moves the focus to."""
        since = len(self.reader.events)
        self.key(key)
        focused = self.reader.wait_focus_event(since, timeout=3.0)
        self.assertIsNotNone(focused, f"{key} moved no focus")
        return focused.name

    def card_name(self):
        for node in self.reader.shown(settle=0.2):
            if node.name.startswith(CARD):
                return node.name
        return None

    def wait_card_announced(self, state, since, timeout=90):
        """The card's name changes to `state`, as an event a screen reader
        hears, after the `since`-th event."""
        wanted = f"{CARD}. {state}"

        def announced():
            self.reader.pump()
            return any(kind.startswith("object:property-change:accessible-name") and wanted in (data, source.name)
                       for kind, source, _, data in self.reader.events[since:])
        wait_until(announced, timeout, f"the card to be announced as {wanted!r}")

    def open_and_close(self, opener, dialog_key, key="Return"):
        """Opens a dialog from the focused `opener` by `key`: the focus goes
        into the dialog; Escape closes it and gives the focus back."""
        since = len(self.reader.events)
        self.key(key)
        self.ui.wait(dialog_key, timeout=30)
        inside = self.reader.wait_focus_event(since, timeout=5.0)
        self.assertIsNotNone(inside, f"opening {dialog_key} moved no focus")
        dialog = self.ui.must("find", name=dialog_key)
        self.assertTrue(dialog["visible"])
        since = len(self.reader.events)
        self.key("Escape")
        self.ui.wait(dialog_key, visible=False, timeout=10)
        back = self.reader.wait_focus_event(since, timeout=5.0)
        self.assertIsNotNone(back, f"closing {dialog_key} gave the focus to nothing")
        self.assertEqual(back.name, opener.name, f"closing {dialog_key} gave the focus elsewhere")

    def test_sign_in_to_sign_out_with_keys_only(self):
        program, self.reader = self.accessible_program()
        self.ui = ui = program.inspector
        ui.wait("login-submit", timeout=60)

        # The two halves of the sign-in and registration switch, just before
        # the address field that has the focus: arrows move between them.
        self.tab_to("Регистрация", backwards=True)
        self.assertEqual(self.focus_after("Left"), "Войти")
        self.assertEqual(self.focus_after("Right"), "Регистрация")

        # Sign in: the fields by Tab, Enter in the password signs in.
        self.tab_to("Электронная почта")
        self.typed("demo@quorix.test")
        self.tab_to("Пароль", role=pyatspi.ROLE_PASSWORD_TEXT)
        self.typed(DEMO_PASSWORD)
        self.key("Return")
        ui.wait("home-refresh", enabled=True, timeout=60)

        # The navigation rail: Up and Down move through the destinations.
        # (The home page itself is named after its destination too.)
        self.tab_to("Главная", role=pyatspi.ROLE_PUSH_BUTTON)
        self.assertEqual(self.focus_after("Down"), "Подписки")
        self.assertEqual(self.focus_after("Up"), "Главная")

        # Bind this computer: the drop-down opens with Space, Down and Enter
        # choose, the bind button takes Space.
        ui.wait("embedded-vpn-device-picker", timeout=30)
        self.tab_to("Устройство", role=pyatspi.ROLE_COMBO_BOX)
        self.key("Space")
        ui.wait("embedded-vpn-device-picker", timeout=5)
        self.key("Down")
        self.key("Return")
        ui.wait("embedded-vpn-bind-device", enabled=True, timeout=10)
        self.tab_to("Привязать устройство")
        self.key("Space")
        ui.wait("embedded-vpn-main", timeout=30)
        ui.wait("embedded-vpn-action", text="Подключить", enabled=True, timeout=30)

        # Connect, hearing the card change.
        connect = self.tab_to("Подключить")
        self.assertEqual(self.card_name(), f"{CARD}. {DISCONNECTED}")
        self.assertIn(DISCONNECTED, connect.description)
        since = len(self.reader.events)
        self.key("Space")
        self.wait_card_announced(CONNECTED, since)
        ui.wait("embedded-vpn-status", text=CONNECTED, timeout=10)

        # A server by hand: the selection card opens its screen, the last
        # node is chosen with Enter once its latency is measured.
        ui.wait("vpn-actual-server", timeout=30)
        self.tab_to("Выбор сервера")
        self.key("Return")
        ui.wait("server-selection-list", timeout=30)
        codes = [node["code"] for node in self.service.ready["nodes"]]
        chosen = codes[-1]
        wait_until(lambda: ui.property(f"server-node-{chosen}", "blocked") is False, 60,
                   "the latency measurement to end")
        node_name = ui.property(f"server-node-{chosen}", "accessibleName") or ""
        self.tab_to(node_name, description=chosen)
        self.key("Return")
        ui.wait("server-selection-list", visible=False, timeout=30)
        ui.wait("vpn-selection-mode", text="Вручную", timeout=30)
        wait_until(lambda: chosen in ui.text("vpn-actual-server"), 60, f"the runtime to use {chosen}")

        # The devices screen and its dialogs: each opens from the keyboard,
        # takes the focus, closes with Escape and gives the focus back.
        # (The destination and the page's card share the name; Tab goes on
        # from the destination to the card.)
        self.tab_to("Устройства")
        self.key("Return")
        ui.wait("devices-page", timeout=30)
        self.tab_to("Устройства")
        self.key("Return")
        ui.wait("devices-list", timeout=30)
        device = ui.property("devices-screen", "deviceIds")[0]
        ui.wait(f"show-qr-{device}", timeout=30)
        add = self.tab_to("Добавить устройство")
        self.open_and_close(add, "add-device-dialog")
        qr = self.tab_to("Показать QR")
        self.open_and_close(qr, "device-qr-dialog")
        # The card's own actions come before its QR button.
        actions = self.tab_to("Действия", backwards=True)
        for entry, dialog in ((f"change-platform-{device}", "platform-change-dialog"),
                              (f"delete-device-{device}", "delete-device-dialog")):
            self.key("Return")
            ui.wait(entry, timeout=10)
            # Down through the menu to the entry, Enter opens its dialog.
            # (With the bus on, a key reaches the window a moment after it is
            # sent: each Down gets time to land.)
            for _ in range(3):
                self.key("Down")
                try:
                    wait_until(lambda: ui.property(entry, "highlighted"), 1.5, f"{entry} highlighted")
                    break
                except DriverError:
                    continue
            self.assertTrue(ui.property(entry, "highlighted"), f"Down does not reach {entry}")
            self.open_and_close(actions, dialog)
        self.key("Escape")
        ui.wait("devices-list", visible=False, timeout=10)

        # Disconnect from the dashboard, hearing the card change back.
        self.tab_to("Главная")
        self.key("Return")
        ui.wait("home-dashboard", timeout=30)
        self.tab_to("Отключить")
        since = len(self.reader.events)
        self.key("Space")
        self.wait_card_announced(DISCONNECTED, since)
        wait_until(lambda: not program.vpn_processes(), 30, "the helper and the runtime to end")

        # Sign out from the app bar.
        self.tab_to("Выйти")
        self.key("Return")
        ui.wait("login-submit", timeout=30)


if __name__ == "__main__":
    main()
