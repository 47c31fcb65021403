"""The program as a screen reader meets it: through the desktop's
accessibility bus (AT-SPI), read with pyatspi.

A run gets a session bus of its own; the accessibility bus is started on it
by D-Bus activation, as on a desktop, and the program's Qt registers its
window there. The reader keeps libatspi's cache current by running the GLib
main context before every look, and records the events a screen reader
speaks from: focus moves and changes of names and states.
"""

import subprocess
import time

import pyatspi
from gi.repository import GLib

# The roles a user acts on. A name is what a screen reader says for them.
INTERACTIVE_ROLES = {
    pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON, pyatspi.ROLE_CHECK_BOX, pyatspi.ROLE_RADIO_BUTTON,
    pyatspi.ROLE_TEXT, pyatspi.ROLE_PASSWORD_TEXT, pyatspi.ROLE_ENTRY, pyatspi.ROLE_COMBO_BOX,
    pyatspi.ROLE_MENU_ITEM, pyatspi.ROLE_CHECK_MENU_ITEM, pyatspi.ROLE_RADIO_MENU_ITEM, pyatspi.ROLE_PAGE_TAB,
    pyatspi.ROLE_SLIDER, pyatspi.ROLE_SPIN_BUTTON, pyatspi.ROLE_LINK, pyatspi.ROLE_LIST_ITEM,
}


class SessionBus:
    """A private D-Bus session bus, with the services of this machine
    (the accessibility bus, the keyring) activated on demand."""

    def __init__(self):
        self.address = None
        self._daemon = None

    def start(self):
        self._daemon = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"],
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.address = self._daemon.stdout.readline().strip()
        if not self.address:
            raise RuntimeError("the session bus did not start")
        return self

    def stop(self):
        if self._daemon is not None:
            self._daemon.terminate()
            try:
                self._daemon.wait(10)
            except subprocess.TimeoutExpired:
                self._daemon.kill()
                self._daemon.wait()
            self._daemon.stdout.close()


class Node:
    """What a screen reader knows of one object at one moment."""

    def __init__(self, accessible, path):
        self.accessible = accessible
        self.path = path
        self.role = accessible.getRole()
        self.role_name = accessible.getRoleName()
        self.name = accessible.name or ""
        self.description = accessible.description or ""
        self.states = set(accessible.getState().getStates())

    def has(self, state):
        return state in self.states

    @property
    def interactive(self):
        return self.role in INTERACTIVE_ROLES

    def __repr__(self):
        states = sorted(pyatspi.stateToString(state) for state in self.states
                        if state in (pyatspi.STATE_FOCUSED, pyatspi.STATE_CHECKED, pyatspi.STATE_ENABLED,
                                     pyatspi.STATE_BUSY, pyatspi.STATE_FOCUSABLE))
        return f"{self.role_name} {self.name!r} at {self.path} [{', '.join(states)}]"


class Reader:
    """The program's accessible tree, found by its process id."""

    def __init__(self, pid):
        self.pid = pid
        self.events = []
        self._listening = False

    def pump(self, seconds=0.0):
        """Lets libatspi take in what the program sent: events, cache updates."""
        context = GLib.MainContext.default()
        deadline = time.monotonic() + seconds
        while True:
            while context.pending():
                context.iteration(False)
            if time.monotonic() >= deadline:
                return
            time.sleep(0.02)

    def listen(self):
        if not self._listening:
            pyatspi.Registry.registerEventListener(
                self._record, "object:state-changed:focused", "object:property-change:accessible-name",
                "object:property-change:accessible-description", "object:state-changed:checked",
                "object:state-changed:busy")
            self._listening = True

    def _record(self, event):
        try:
            if event.source is not None and event.source.getApplication().get_process_id() == self.pid:
                self.events.append((event.type, event.source, event.detail1, event.any_data))
        except Exception:  # an object that went away while the event was queued
            pass

    def application(self, timeout=30.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            self.pump()
            desktop = pyatspi.Registry.getDesktop(0)
            for index in range(desktop.childCount):
                app = desktop.getChildAtIndex(index)
                try:
                    if app is not None and app.get_process_id() == self.pid:
                        return app
                except Exception:
                    continue
            time.sleep(0.2)
        raise RuntimeError(f"the program (pid {self.pid}) is not on the accessibility bus")

    def shown(self, settle=0.3):
        """Every object a user can see now, depth first in reading order."""
        self.pump(settle)
        found = []

        def visit(accessible, path):
            try:
                node = Node(accessible, path)
            except Exception:  # gone while being read
                return
            if path and not node.has(pyatspi.STATE_SHOWING):
                return
            found.append(node)
            for index in range(accessible.childCount):
                child = accessible.getChildAtIndex(index)
                if child is not None:
                    visit(child, f"{path}/{index}")

        for index, window in enumerate(self.application()):
            if window is not None:
                visit(window, str(index))
        return found

    def wait_focus_event(self, since, timeout=2.0):
        """The object focused by the first focus event after `since` events."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            self.pump()
            for kind, source, detail, _ in self.events[since:]:
                if kind.startswith("object:state-changed:focused") and detail == 1:
                    return source
            time.sleep(0.02)
        return None
