"""The frame of every end-to-end test: a work folder kept for the secret scan,
the demo service, a desktop when asked for, the program, and at the end the
secrets the test handled, written where the scan finds them.

CTest sets QUORIX_BUILD_DIR (the dev or asan build tree) and
QUORIX_E2E_ARTIFACTS (the folder the scan searches afterwards).
"""

import json
import os
import shutil
import unittest
from pathlib import Path

from quorix_driver import DemoService, Desktop, DriverError, Program, wait_until

BUILD = Path(os.environ.get("QUORIX_BUILD_DIR", Path(__file__).resolve().parent.parent.parent / "build" / "dev"))
ARTIFACTS = Path(os.environ.get("QUORIX_E2E_ARTIFACTS", BUILD / "e2e-artifacts"))
# Where each test leaves the secrets it handled; the scan reads them and
# searches everything else.
SECRETS = ARTIFACTS / "secrets"

# The documented demo accounts share one password.
DEMO_PASSWORD = "demo-password"


class ProgramCase(unittest.TestCase):
    """One test: its own folder under ARTIFACTS, a fresh demo service."""

    service_args = ()

    def setUp(self):
        self.name = f"{type(self).__name__}.{self._testMethodName}"
        self.work = ARTIFACTS / self.name
        shutil.rmtree(self.work, ignore_errors=True)
        self.work.mkdir(parents=True)
        # The demo accounts' password is public; the journeys' own is not.
        self.secrets = {"passwords": set(), "other": set()}
        self.programs = []
        self.looks = 0
        self.desktop = None
        self.service = DemoService(BUILD, self.work / "service", self.service_args)
        self.runtime_record = SECRETS / f"{self.name}.runtime"
        SECRETS.mkdir(parents=True, exist_ok=True)
        self.runtime_record.unlink(missing_ok=True)
        # This CTest test handles secrets: the scan fails it if its notes
        # end up empty (a suite that notes nothing would pass the scan).
        (SECRETS / f"{os.environ.get('QUORIX_E2E_TEST', 'e2e')}.ran").write_text(self.name + "\n")
        self.addCleanup(self._finish)
        self.service.start()

    # The pieces.
    def start_desktop(self):
        self.desktop = Desktop().start()
        return self.desktop

    def program(self, home="user", **options):
        """A program run in the home `home` (kept between runs of the test)."""
        env = dict(options.pop("extra_env", {}))
        # The runtime stand-in notes the control secret it was given, outside
        # the folder the scan searches.
        env.setdefault("QUORIX_RUNTIME_STUB_RUN_RECORD", str(self.runtime_record))
        program = Program(BUILD, self.work / home, desktop=self.desktop, extra_env=env, **options)
        self.programs.append(program)
        return program

    def recording_browser(self):
        """An xdg-open that notes the addresses it is asked to open instead of
        opening them: the environment to run the program with, and a function
        that returns the addresses so far."""
        folder = self.work / "browser"
        folder.mkdir(exist_ok=True)
        opened = SECRETS / f"{self.name}.opened"
        SECRETS.mkdir(parents=True, exist_ok=True)
        opened.unlink(missing_ok=True)
        launcher = folder / "xdg-open"
        launcher.write_text(f"#!/bin/sh\nprintf '%s\\n' \"$1\" >> '{opened}'\n")
        launcher.chmod(0o700)
        env = {"PATH": f"{folder}:{os.environ.get('PATH', '/usr/bin:/bin')}"}
        return env, lambda: opened.read_text().split() if opened.exists() else []

    def runtime_runs(self):
        """What the runtime stand-in noted of each of its runs: {"secret", "size"}."""
        if not self.runtime_record.exists():
            return []
        return [json.loads(line) for line in self.runtime_record.read_text().splitlines()]

    def look(self, program, step):
        """What the window shows now, as text (and a picture), kept for the
        scan and for whoever reads a failure."""
        self.looks += 1
        stem = self.work / f"look-{self.looks:02d}-{step}"
        texts = program.inspector.texts()
        stem.with_suffix(".json").write_text(json.dumps(texts, ensure_ascii=False, indent=1))
        program.inspector.screenshot(stem.with_suffix(".png"))
        return texts

    # Steps shared by the journeys.
    def sign_in(self, inspector, email, password, then="home-refresh"):
        inspector.wait("login-submit", timeout=60)
        inspector.fill("login-email", email)
        inspector.fill("login-password", password)
        inspector.click("login-submit")
        if then == "home-refresh":
            inspector.wait("home-refresh", enabled=True, timeout=30)
        elif then:
            inspector.wait(then, timeout=30)

    def vpn_status(self, inspector):
        return inspector.text("embedded-vpn-status")

    def wait_vpn(self, inspector, status, timeout=60):
        try:
            return inspector.wait("embedded-vpn-status", text=status, timeout=timeout)
        except DriverError as error:
            raise AssertionError(f"{error}; the card shows {self.vpn_status(inspector)!r}") from None

    def assert_nothing_left(self, program, timeout=15):
        """No process of this run (program, helper, runtime) is alive."""
        try:
            wait_until(lambda: not program.leftovers(), timeout, "the program's processes to end")
        except DriverError:
            self.fail(f"left running: {program.leftovers()}")

    # The end of every test.
    def _finish(self):
        try:
            self._record_secrets()
        finally:
            # Every process is ended and searched even when an earlier one
            # has a sanitizer report; then all of them fail the test.
            problems = []
            for program in self.programs:
                problems += program.stop(check=False)
            if self.desktop is not None:
                self.desktop.stop()
            problems += self.service.stop(check=False)
            if problems:
                self.fail("\n\n".join(problems))

    def _record_secrets(self):
        if self.service.process is None:
            return
        SECRETS.mkdir(parents=True, exist_ok=True)
        state = self.service.state()
        credentials = set()
        for account in state.get("accounts", []):
            for device in account.get("devices", []):
                credentials.update(device[key] for key in ("node_uuid", "node_password", "subscription_token"))
        tokens = set(self.service.admin("GET", "/__admin/issued-tokens")["tokens"])
        nodes = [f"127.0.0.1:{node['port']}" for node in self.service.ready.get("nodes", [])]
        record = {
            "passwords": sorted(self.secrets["passwords"]),
            "tokens": sorted(tokens),
            "credentials": sorted(credentials),
            "nodes": nodes,
            "other": sorted(self.secrets["other"]),
        }
        (SECRETS / f"{os.environ.get('QUORIX_E2E_TEST', 'e2e')}-{self.name}.json").write_text(json.dumps(record, indent=1))


def new_account(prefix="e2e"):
    suffix = os.urandom(4).hex()
    return f"{prefix}-{suffix}@example.com", f"pass-{os.urandom(6).hex()}"


def main():
    unittest.main(verbosity=2)
