"""The frame of the accessibility suites: an end-to-end test whose program
runs under Xvfb on a session bus of the test's own, with Qt's bridge to the
accessibility bus on, and a Reader on that bus — what a screen reader would
know of the program."""

import os
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "e2e"))
sys.path.insert(0, str(HERE.parent.parent / "scripts"))

from accessibility_bus import Reader, SessionBus  # noqa: E402
from e2e_case import ProgramCase  # noqa: E402


class AccessibleProgramCase(ProgramCase):
    def setUp(self):
        self.bus = SessionBus().start()
        # Cleanups run last first: the bus ends after the program.
        self.addCleanup(self.bus.stop)
        # pyatspi of this process finds the accessibility bus on it.
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = self.bus.address
        super().setUp()
        self.start_desktop()

    def accessible_program(self, **options):
        env = dict(options.pop("extra_env", {}))
        # As a screen reader running on the desktop turns it on.
        env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        program = self.program(extra_env=env, session_bus=self.bus.address, **options)
        program.start()
        reader = Reader(program.process.pid)
        reader.application(timeout=60)
        reader.listen()
        return program, reader
