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
  shot FILE [view=NAME] FILE-wide.png and FILE-narrow.png of what is shown;
                        with view=, NAME is clicked in each layout first, which
                        scrolls it into view (a row that does nothing)
  let VAR NAME PROPERTY [INDEX]
                        {VAR} stands for the item's property (its INDEX-th
                        element for a list) in the steps after it
  runtime kill|refuse|accept
                        the tunnel runtime ends by itself (killed); every
                        later start of it fails; starts work again

Arguments are split like a shell's; {new_email} and {new_password} stand for
the address and password of an account made up for this run.
"""

import argparse
import json
import os
import secrets
import shlex
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "e2e"))
from quorix_driver import SERVICE_PORT, DemoService, DriverError, Program, port_taken  # noqa: E402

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
# The keyboard's focus ring, on the control after the destination.
key   Tab
shot  home-keyboard-focus
click server-selection-card
wait  server-selection-list
shot  server-selection
click page-back
wait  server-selection-list       visible=false

# Full pages over the home screen.
click home-vpn-settings
wait  vpn-settings-list
shot  vpn-settings
shot  vpn-settings-startup        view=vpn-current-configuration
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
# The walk's desktop has no browser: the user is told and offered the link.
wait  payment-page-not-opened     timeout=20000
shot  payment-page-not-opened
click payment-page-close
wait  payment-page-not-opened     visible=false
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
# Not bound yet: the dashboard offers the account's devices for this computer.
wait  embedded-vpn-device-picker  timeout=20000
shot  dashboard-binding
click embedded-vpn-device-picker
shot  dashboard-binding-open
key   Escape

# Bound and connected; then the tunnel drops and its first try fails: the
# card counts the tries. The runtime then works again and a later try
# brings the tunnel back (the tries' pauses are 2, 10 and 30 s).
click embedded-vpn-device-picker
key   Down
key   Return
wait  embedded-vpn-bind-device    enabled=true
click embedded-vpn-bind-device
wait  embedded-vpn-action         text=Подключить enabled=true timeout=30000
click embedded-vpn-action
wait  embedded-vpn-status         "text=VPN подключён." timeout=60000
shot  dashboard-connected
runtime refuse
runtime kill
wait  embedded-vpn-status         "text=Переподключение… Попытка 1 из 3." timeout=30000
shot  dashboard-reconnecting
runtime accept
wait  embedded-vpn-status         "text=VPN подключён." timeout=60000
click embedded-vpn-action
wait  embedded-vpn-status         "text=VPN отключён." timeout=30000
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
shot  devices-menu
click change-platform-{device}
wait  platform-change-dialog
shot  devices-platform
click platform-change-input
wait  platform-change-input-windows
shot  devices-platform-open
key   Escape
wait  platform-change-input-windows visible=false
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


class WalkError(Exception):
    pass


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
    def __init__(self, inspector, out, settle, values, program=None):
        # The run of the program, for the steps about its tunnel runtime.
        self.program = program
        self.inspector = inspector
        self.out = out
        self.settle = settle
        self.values = dict(values)
        self.written = []

    def check(self, reply, what):
        if not reply.get("ok"):
            raise WalkError(f"{what}: {reply.get('error', 'failed')} (reply {json.dumps(reply, ensure_ascii=False)})")
        return reply

    def runtime(self, what):
        if self.program is None:
            raise WalkError("no program to reach the runtime of")
        if what == "kill":
            runtime = str(self.program.build / "bin" / "runtime") + "/"
            pids = [pid for pid, line in self.program.vpn_processes().items() if line.startswith(runtime)]
            if not pids:
                raise WalkError("no runtime runs")
            for pid in pids:
                os.kill(pid, signal.SIGKILL)
        elif what == "refuse":
            self.program.runtime_fault_file.touch()
        elif what == "accept":
            self.program.runtime_fault_file.unlink(missing_ok=True)
        else:
            raise WalkError(f"unknown runtime step '{what}'")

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
                # Keys may still be on their way (see Inspector.fill).
                reply = ask("wait", name=args[0], text=args[1], timeoutMs=5000)
                if not reply.get("ok"):
                    raise WalkError(f"'{args[0]}' shows {reply.get('text')!r} after typing {args[1]!r}")
        elif action == "key":
            self.check(ask("key", key=args[0]), f"key {args[0]}")
        elif action == "runtime":
            self.runtime(args[0])
        elif action == "shot":
            options = dict(arg.split("=", 1) for arg in args[1:])
            for layout, width, height in LAYOUTS:
                self.resize(width, height)
                if "view" in options:
                    # Once the new size has been laid out.
                    time.sleep(self.settle)
                    self.check(ask("click", name=options["view"]), f"bring '{options['view']}' into view")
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
    # Processes of the run are told by their absolute paths.
    options.build = options.build.resolve()

    if port_taken(SERVICE_PORT):
        sys.exit(f"screenshots: port {SERVICE_PORT} is taken (is scripts/demo running?); stop that first")
    options.out.mkdir(parents=True, exist_ok=True)
    # Only this run's screens, none left over from an older walk.
    for old in options.out.glob("*.png"):
        old.unlink()
    values = {"new_email": f"new-user-{secrets.token_hex(4)}@example.com",
              "new_password": f"screens-{secrets.token_hex(4)}"}
    steps = parse_walk(WALK)

    inspector = None
    with tempfile.TemporaryDirectory(prefix="quorix-screens-") as temporary:
        work = Path(temporary)
        service = DemoService(options.build, work / "service")
        # A desktop without a browser: xdg-open fails as it does there.
        no_browser = work / "no-browser"
        no_browser.mkdir()
        (no_browser / "xdg-open").write_text("#!/bin/sh\nexit 3\n")
        (no_browser / "xdg-open").chmod(0o700)
        # The sanitized build's leak check knows what Qt keeps for the run.
        suppressions = root / "tests" / "sanitizers" / "lsan.supp"
        program = Program(options.build, work / "program",
                          extra_env={"PATH": f"{no_browser}:{os.environ.get('PATH', '/usr/bin:/bin')}",
                                     "LSAN_OPTIONS": f"suppressions={suppressions}:print_suppressions=0"})
        walk = None
        try:
            service.start()
            inspector = program.start().inspector
            walk = Walk(inspector, options.out, options.settle, values, program)
            walk.resize(*WALKING_SIZE)
            for number, line, action, args in steps:
                try:
                    walk.run(action, args)
                except WalkError as error:
                    raise WalkError(f"line {number} '{line}': {error}") from None
        except (WalkError, DriverError) as error:
            print(f"screenshots: {error}", file=sys.stderr)
            if inspector is not None:
                failed = options.out / "failed.png"
                if inspector.ask("screenshot", path=str(failed)).get("ok"):
                    print(f"screenshots: the window at the failure: {failed}", file=sys.stderr)
            if program.log():
                print("screenshots: the end of the program's log:", file=sys.stderr)
                print(program.log()[-3000:], file=sys.stderr)
            return 1
        finally:
            if inspector is not None:
                try:
                    # Closed while disconnected, the program quits.
                    inspector.ask("close")
                    program.process.wait(10)
                except (OSError, DriverError, subprocess.TimeoutExpired, json.JSONDecodeError):
                    pass
            # Sanitizer reports of the program, its helper or the service.
            problems = program.stop(check=False) + service.stop(check=False)
            if problems:
                print("screenshots: " + "\n\n".join(problems), file=sys.stderr)
        if problems:
            return 1
        for path in walk.written:
            print(path)
    return 0


if __name__ == "__main__":
    sys.exit(main())
