#!/usr/bin/env python3
"""Renders every screen of the program into PNG files, wide and narrow.

Starts a fresh demo service (throw-away state, port 47443, the CA that the
dev build trusts) and the dev build of the program offscreen with its test
inspector, then walks the screens as a user would — clicks, typing, waits —
and writes <screen>-wide.png (1100x760) and <screen>-narrow.png (480x800).

The walk is the WALK table below: one step a line, so a new screen or dialog
is a few more lines. Steps:

  wait NAME [visible=false] [enabled=true|false] [text=...] [timeout=MS]
                        until the item is (not) visible / enabled / shows text
  click NAME            a left click at its centre
  fill NAME TEXT        replaces the field's text by typing TEXT
  type NAME TEXT        types TEXT into the item after what is there
  key KEY               Return, Escape, Tab, Ctrl+A, ...
  shot FILE             FILE-wide.png and FILE-narrow.png of what is shown
  let VAR NAME PROPERTY [INDEX]
                        {VAR} stands for the item's property (its INDEX-th
                        element for a list) in the steps after it

Arguments are split like a shell's; {new_email} and {new_password} stand for
the address and password of an account made up for this run.
"""

import argparse
import json
import os
import secrets
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

WALK = r"""
# Signed out: the sign-in form, the registration form, and its messages
# after a submit with nothing filled in.
wait  login-submit                timeout=30000
shot  login-signin
click auth-mode-register
wait  register-submit
shot  login-register
click register-submit
wait  login-email-error
shot  login-register-errors

# The account that can still claim the free trial starts with the
# onboarding; its last step leads to the home screen.
click auth-mode-login
fill  login-email                 trial@quorix.test
fill  login-password              demo-password
click login-submit
wait  onboarding-step-3-button    timeout=20000
shot  onboarding
click onboarding-step-3-button
wait  home-refresh                enabled=true timeout=20000

# The five destinations.
click nav-subscriptions
wait  subscriptions-page
shot  home-subscriptions
click nav-devices
wait  devices-page
shot  home-devices
click nav-payments
wait  payments-page
shot  home-payments
click nav-cabinet
wait  cabinet-page
shot  home-cabinet
click nav-home
wait  home-dashboard
shot  home-dashboard
click server-selection-card
wait  server-selection-list
shot  server-selection
click page-back
wait  server-selection-list       visible=false

# Full pages over the home screen.
click home-vpn-settings
wait  vpn-settings-list
shot  vpn-settings
click page-back
wait  vpn-settings-list           visible=false

# The security card's sessions: a desktop (web-mode) session gets the notice.
click nav-cabinet
wait  cabinet-page
click sessions-card
wait  sessions-notice
shot  sessions
click page-back
wait  sessions-list               visible=false

# Access and payments: the screen, the purchase confirmation before and
# after the consents, and the details of the payment it created.
click nav-payments
wait  payments-page
click payments-open-card
wait  choose-tariff-month
shot  vizidu-payments
click choose-tariff-month
wait  checkout-dialog
shot  checkout-dialog
click accept-offer
click accept-privacy
click accept-legal
wait  create-payment              enabled=true
shot  checkout-dialog-consented
click create-payment
wait  checkout-dialog             visible=false
wait  payment-entry-0             timeout=20000
shot  vizidu-payments-history
click payment-entry-0
wait  payment-detail-dialog
shot  payment-detail-dialog
click close-payment-detail
wait  payment-detail-dialog       visible=false
click page-back
wait  payments-list               visible=false

# The paid demo account's devices: the home card, the devices screen and
# each of its dialogs.
click home-logout
wait  login-submit                timeout=20000
fill  login-email                 demo@quorix.test
fill  login-password              demo-password
click login-submit
wait  home-refresh                enabled=true timeout=20000
click nav-devices
wait  devices-summary-hint
shot  home-devices-list
click devices-summary-card
wait  devices-list
let   device                      devices-screen deviceIds 0
let   other                       devices-screen deviceIds 1
wait  show-qr-{device}            timeout=20000
shot  devices
click device-actions-{device}
wait  change-platform-{device}
click change-platform-{device}
wait  platform-change-dialog
shot  devices-platform
click cancel-platform-change
wait  platform-change-dialog      visible=false
click device-actions-{other}
wait  delete-device-{other}
click delete-device-{other}
wait  delete-device-dialog
shot  devices-delete
click cancel-delete-device
wait  delete-device-dialog        visible=false
click show-qr-{device}
wait  device-qr-dialog            timeout=20000
shot  devices-qr
click qr-done
wait  device-qr-dialog            visible=false
click add-device
wait  device-label-input
fill  device-label-input          "Домашний ноутбук"
shot  devices-add
key   Escape
wait  add-device-dialog           visible=false
click page-back
wait  devices-list                visible=false
# The same account's access profiles, from the cabinet's profiles card.
click nav-cabinet
wait  profiles-summary-card
click profiles-summary-card
wait  profiles-readiness-text     timeout=20000
shot  profiles
click page-back
wait  profiles-list               visible=false

# Signed out again: a new registration waits for its e-mail confirmation.
click home-logout
wait  login-submit                timeout=20000
click auth-mode-register
fill  login-email                 {new_email}
fill  login-password              {new_password}
fill  register-password-confirmation {new_password}
click register-offer-consent
click register-privacy-consent
click register-legal-consent
click register-submit
wait  verification-state          timeout=20000
shot  verification
"""

LAYOUTS = (("narrow", 480, 800), ("wide", 1100, 760))
WALKING_SIZE = (1100, 760)  # the last of LAYOUTS, where every shot ends
PORT = 47443


class WalkError(Exception):
    pass


class Inspector:
    """One connection to the program's test inspector; a request and its reply a line each."""

    def __init__(self, path, program, timeout=60):
        deadline = time.monotonic() + timeout
        while True:
            if program.poll() is not None:
                raise WalkError(f"the program exited with {program.returncode} before its inspector answered")
            try:
                self._socket = socket.socket(socket.AF_UNIX)
                self._socket.connect(path)
                break
            except OSError:
                self._socket.close()
                if time.monotonic() > deadline:
                    raise WalkError(f"no test inspector at {path} (is the dev build's QUORIX_TEST_INSPECTOR on?)")
                time.sleep(0.1)
        self._lines = self._socket.makefile("r", encoding="utf-8")

    def ask(self, command, **fields):
        request = {"command": command, **fields}
        self._socket.sendall((json.dumps(request) + "\n").encode())
        line = self._lines.readline()
        if not line:
            raise WalkError(f"the program closed the inspector connection during {request}")
        return json.loads(line)

    def close(self):
        self._lines.close()
        self._socket.close()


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


def start_service(root, build, work):
    ready = work / "service-ready.json"
    ca_dir = root / "build" / "demo-service"
    ca_dir.mkdir(parents=True, exist_ok=True)
    log = open(work / "service.log", "wb")
    service = subprocess.Popen(
        [str(build / "bin" / "tools" / "demo_service"), "--port", str(PORT),
         "--ca-file", str(ca_dir / "ca.pem"),
         "--state-file", str(work / "service-state.json"),
         "--ready-file", str(ready)],
        stdout=log, stderr=subprocess.STDOUT)
    deadline = time.monotonic() + 30
    while not (ready.exists() and ready.stat().st_size > 0):
        if service.poll() is not None:
            raise WalkError(f"the demo service exited with {service.returncode}; its log: {work / 'service.log'}\n"
                            + (work / "service.log").read_text(errors="replace")[-2000:])
        if time.monotonic() > deadline:
            raise WalkError("the demo service did not get ready in 30 s")
        time.sleep(0.1)
    return service


def start_program(build, work):
    """The program offscreen, in a home of its own; with a private D-Bus session
    and a throw-away keyring when they can be had, so the session is stored
    as it is for a user and no real keyring is touched."""
    home = work / "home"
    for folder in ("home", "home/config", "home/data", "home/cache", "runtime", "tmp"):
        (work / folder).mkdir(mode=0o700, parents=True, exist_ok=True)
    env = dict(os.environ)
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"):
        env.pop(name, None)
    env.update({
        "QT_QPA_PLATFORM": "offscreen",
        "HOME": str(home),
        "XDG_CONFIG_HOME": str(home / "config"),
        "XDG_DATA_HOME": str(home / "data"),
        "XDG_CACHE_HOME": str(home / "cache"),
        "XDG_RUNTIME_DIR": str(work / "runtime"),
        "TMPDIR": str(work / "tmp"),
        "QUORIX_TEST_INSPECTOR_SOCKET": str(work / "inspector.socket"),
    })
    program = [str(build / "bin" / "QuorixVezuziVizidu")]
    if shutil.which("dbus-run-session") and shutil.which("gnome-keyring-daemon"):
        # The password only protects this throw-away keyring.
        program = ["dbus-run-session", "--", "sh", "-c",
                   'printf quorix-screens | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1; '
                   'exec "$0" "$@"'] + program
    else:
        print("screenshots: no dbus-run-session or gnome-keyring-daemon; the session cannot be stored "
              "(scripts/bootstrap installs them)", file=sys.stderr)
    log = open(work / "program.log", "wb")
    # A process group of its own: the bus and the keyring end with it.
    return subprocess.Popen(program, env=env, stdout=log, stderr=subprocess.STDOUT, start_new_session=True)


def stop(process, group=False, timeout=10):
    """Ends the process; with group, whatever is left of its process group too."""
    if process is None:
        return
    def signal_it(number):
        try:
            if group:
                os.killpg(process.pid, number)
            elif process.poll() is None:
                process.send_signal(number)
        except ProcessLookupError:
            pass
    signal_it(signal.SIGTERM)
    try:
        process.wait(timeout)
    except subprocess.TimeoutExpired:
        signal_it(signal.SIGKILL)
        process.wait()


def parse_walk(text):
    steps = []
    for number, line in enumerate(text.splitlines(), 1):
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        words = shlex.split(line)
        steps.append((number, line, words[0], words[1:]))
    return steps


class Walk:
    def __init__(self, inspector, out, settle, values):
        self.inspector = inspector
        self.out = out
        self.settle = settle
        self.values = dict(values)
        self.written = []

    def check(self, reply, what):
        if not reply.get("ok"):
            raise WalkError(f"{what}: {reply.get('error', 'failed')} (reply {json.dumps(reply, ensure_ascii=False)})")
        return reply

    def resize(self, width, height):
        self.check(self.inspector.ask("resize", width=width, height=height), f"resize to {width}x{height}")

    def run(self, action, args):
        ask = self.inspector.ask
        try:
            args = [arg.format(**self.values) for arg in args]
        except KeyError as error:
            raise WalkError(f"{{{error.args[0]}}} is not set by an earlier step") from None
        if action == "let":
            reply = self.check(ask("property", name=args[1], property=args[2]), f"read '{args[1]}.{args[2]}'")
            value = reply.get("value")
            if len(args) > 3:
                index = int(args[3])
                if not isinstance(value, list) or index >= len(value):
                    raise WalkError(f"'{args[1]}.{args[2]}' has no element {index}: {value!r}")
                value = value[index]
            self.values[args[0]] = str(value)
        elif action == "wait":
            options = dict(arg.split("=", 1) for arg in args[1:])
            fields = {"name": args[0], "timeoutMs": int(options.pop("timeout", 10000))}
            for flag in ("visible", "enabled"):
                if flag in options:
                    fields[flag] = options.pop(flag) == "true"
            if "text" in options:
                fields["text"] = options.pop("text")
            if options:
                raise WalkError(f"unknown wait options {sorted(options)}")
            self.check(ask("wait", **fields), f"wait for '{args[0]}'")
        elif action == "click":
            self.check(ask("click", name=args[0]), f"click '{args[0]}'")
        elif action == "type":
            self.check(ask("type", name=args[0], text=args[1]), f"type into '{args[0]}'")
        elif action == "fill":
            self.check(ask("type", name=args[0], text=""), f"focus '{args[0]}'")
            self.check(ask("key", key="Ctrl+A"), "select all")
            self.check(ask("key", key="Backspace"), "delete")
            reply = self.check(ask("type", name=args[0], text=args[1]), f"type into '{args[0]}'")
            if reply.get("text") != args[1]:
                raise WalkError(f"'{args[0]}' shows {reply.get('text')!r} after typing {args[1]!r}")
        elif action == "key":
            self.check(ask("key", key=args[0]), f"key {args[0]}")
        elif action == "shot":
            for layout, width, height in LAYOUTS:
                self.resize(width, height)
                time.sleep(self.settle)
                target = self.out / f"{args[0]}-{layout}.png"
                self.check(ask("screenshot", path=str(target)), f"screenshot {target}")
                self.written.append(target)
        else:
            raise WalkError(f"unknown step '{action}'")


def main():
    root = Path(__file__).resolve().parent.parent
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", type=Path, default=root / "build" / "dev", help="the dev build tree")
    parser.add_argument("--out", type=Path, default=root / "build" / "screenshots", help="where the PNG files go")
    parser.add_argument("--settle", type=float, default=0.8,
                        help="seconds a screen gets to finish its animations before it is taken")
    options = parser.parse_args()

    if port_taken(PORT):
        sys.exit(f"screenshots: port {PORT} is taken (is scripts/demo running?); stop that first")
    options.out.mkdir(parents=True, exist_ok=True)
    # Only this run's screens, none left over from an older walk.
    for old in options.out.glob("*.png"):
        old.unlink()
    values = {"new_email": f"new-user-{secrets.token_hex(4)}@example.com",
              "new_password": f"screens-{secrets.token_hex(4)}"}
    steps = parse_walk(WALK)

    service = program = inspector = None
    with tempfile.TemporaryDirectory(prefix="quorix-screens-") as temporary:
        work = Path(temporary)
        walk = None
        try:
            service = start_service(root, options.build, work)
            program = start_program(options.build, work)
            inspector = Inspector(str(work / "inspector.socket"), program)
            walk = Walk(inspector, options.out, options.settle, values)
            walk.resize(*WALKING_SIZE)
            for number, line, action, args in steps:
                try:
                    walk.run(action, args)
                except WalkError as error:
                    raise WalkError(f"line {number} '{line}': {error}") from None
        except WalkError as error:
            print(f"screenshots: {error}", file=sys.stderr)
            if inspector is not None:
                failed = options.out / "failed.png"
                if inspector.ask("screenshot", path=str(failed)).get("ok"):
                    print(f"screenshots: the window at the failure: {failed}", file=sys.stderr)
            log = work / "program.log"
            if log.exists():
                print("screenshots: the end of the program's log:", file=sys.stderr)
                print(log.read_text(errors="replace")[-3000:], file=sys.stderr)
            return 1
        finally:
            if inspector is not None:
                try:
                    # Closed while disconnected, the program quits.
                    inspector.ask("close")
                    program.wait(10)
                except (OSError, WalkError, subprocess.TimeoutExpired, json.JSONDecodeError):
                    pass
                inspector.close()
            stop(program, group=True)
            stop(service)
        for path in walk.written:
            print(path)
    return 0


if __name__ == "__main__":
    sys.exit(main())
