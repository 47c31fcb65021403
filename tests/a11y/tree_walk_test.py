#!/usr/bin/env python3
"""Every screen and dialog of the screenshot walk, as a screen reader meets
it: the program walked the same way (scripts/screenshots.py's WALK), and
wherever the walk takes a picture, the accessibility tree is read instead.

At each of them: every control shown has a Russian name that says what it
does; Tab reaches every control that takes focus (within the dialog when one
is open); and where the walk closes a dialog or leaves a pushed screen with
its close or back button, Escape does it instead and must."""

import unittest

import pyatspi

from a11y_case import AccessibleProgramCase
from e2e_case import main
from screenshots import WALK, Walk, WalkError, parse_walk
from spoken_names import focusable_controls, problems_of

# Pictures of an open menu or drop-down list: Tab would close them.
OPEN_POPUPS = {"dashboard-binding-open", "devices-menu", "devices-platform-open"}
# The walk's clicks that close a dialog or leave a pushed screen: Escape
# must do the same (the step after each waits for it to be gone).
CLOSE_CLICKS = {"page-back", "payment-page-close", "close-payment-detail", "cancel-platform-change",
                "cancel-delete-device", "qr-done"}
# Pictures of a screen with errors: each error is an alert, which a screen
# reader says as soon as it shows.
ERRORS_SHOWN = {"login-register-errors": 2}
# Tab moves on through at most this many stops more than a screen has
# controls before a screen counts as a trap.
SPARE_TABS = 6


class ReadingWalk(Walk):
    def __init__(self, inspector, reader, values, program):
        super().__init__(inspector, out=None, settle=0, values=values, program=program)
        self.reader = reader
        self.problems = []
        self.screens = 0

    def run(self, action, args):
        if action == "shot":
            self.read_screen(args[0])
        elif action == "click" and args and args[0] in CLOSE_CLICKS:
            self.check(self.inspector.ask("key", key="Escape"), f"Escape instead of clicking '{args[0]}'")
        else:
            super().run(action, args)

    def read_screen(self, screen):
        self.screens += 1
        nodes = self.reader.shown(settle=0.6)
        self.problems += [f"{screen}: {problem}" for problem in problems_of(nodes)]
        alerts = [node for node in nodes if node.role == pyatspi.ROLE_ALERT and node.name.strip()]
        if len(alerts) < ERRORS_SHOWN.get(screen, 0):
            self.problems.append(f"{screen}: {len(alerts)} errors are alerts, not {ERRORS_SHOWN[screen]}: {alerts}")
        if screen in OPEN_POPUPS:
            return
        dialogs = [node for node in nodes if node.role == pyatspi.ROLE_DIALOG]
        if dialogs:
            scope = dialogs[-1].path + "/"
            nodes = [node for node in nodes if node.path.startswith(scope)]
        wanted = focusable_controls(nodes)
        reached = self.tab_around(len(wanted) + SPARE_TABS)
        for node in wanted:
            if not any(node.accessible == other for other in reached):
                self.problems.append(f"{screen}: Tab does not reach {node!r}")

    def tab_around(self, limit):
        """The objects Tab focuses, once round the focus chain."""
        reached = []
        for _ in range(limit):
            since = len(self.reader.events)
            self.check(self.inspector.ask("key", key="Tab"), "Tab")
            focused = self.reader.wait_focus_event(since, timeout=1.5)
            if focused is None:
                break
            if reached and focused == reached[0]:
                break
            reached.append(focused)
        return reached


class TreeWalk(AccessibleProgramCase):
    def test_every_screen_reads_and_answers_the_keyboard(self):
        program, reader = self.accessible_program()
        values = {"new_email": f"a11y-{self.work.name[-4:]}@example.com", "new_password": "a11y-walk-password"}
        self.secrets["passwords"].add(values["new_password"])
        walk = ReadingWalk(program.inspector, reader, values, program)
        walk.resize(1100, 760)
        steps = parse_walk(WALK)
        for index, (number, line, action, args) in enumerate(steps):
            print(f"walk {number}: {line}", flush=True)
            try:
                walk.run(action, args)
            except WalkError as error:
                _, _, before, before_args = steps[index - 1] if index else (0, "", "", [])
                escaped = before == "click" and before_args[:1] and before_args[0] in CLOSE_CLICKS
                hint = " (Escape did not do what the close button does)" if escaped else ""
                self.look(program, "walk-failed")
                self.fail(f"walk line {number} '{line}': {error}{hint}")
        self.assertGreater(walk.screens, 20, "the walk read fewer screens than the screenshot walk shows")
        if walk.problems:
            self.fail(f"{len(walk.problems)} problems:\n" + "\n".join(walk.problems))


if __name__ == "__main__":
    main()
