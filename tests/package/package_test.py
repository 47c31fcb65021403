#!/usr/bin/env python3
"""The Debian package as a Debian user gets it.

Made with cpack from this build tree, it is checked as a file (lintian, its
listing, control fields, the desktop entry, AppStream data and polkit
policy), then, when run as root, installed on this machine with dpkg as a
user would: the polkit authority knows the helper's action, the quorix
scheme opens the running window through xdg-open, and the installed
helper starts the runtime only while nobody but root can change it. The
package is purged again at the end.
"""
import grp
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import xml.dom.minidom
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parents[1]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
from quorix_driver import Desktop, DriverError, stop, wait_until  # noqa: E402

BUILD = Path(os.environ.get("QUORIX_BUILD_DIR", ROOT / "build" / "package-demo"))
PROBE = os.environ.get("QUORIX_HELPER_PROBE", "")
RUNTIME_STUB = os.environ.get("QUORIX_RUNTIME_STUB", "")

PACKAGE = "quorix-vezuzi-vizidu"
APP_ID = "app.quorix.vizidu"
PROGRAM_DIR = Path("/usr/lib") / PACKAGE
PROGRAM = PROGRAM_DIR / "QuorixVezuziVizidu"
SAFE_LOG = PROGRAM_DIR / "quorix-vpn-runtime.safe.log"
ACTION = f"{APP_ID}.vpn-helper"

# Everything the package may hold lies under these.
OWN_PATHS = (
    "./usr/bin/", f"./usr/lib/{PACKAGE}/", f"./usr/share/applications/{APP_ID}.desktop",
    f"./usr/share/metainfo/{APP_ID}.metainfo.xml", "./usr/share/icons/hicolor/",
    f"./usr/share/polkit-1/actions/{APP_ID}.policy", f"./usr/share/doc/{PACKAGE}/",
    f"./usr/share/man/man1/{PACKAGE}.1.gz",
)
# Folders the package shares with others; they come with the base system.
SHARED_FOLDERS = {"./", "./usr/", "./usr/lib/", "./usr/share/", "./usr/share/applications/",
                  "./usr/share/metainfo/", "./usr/share/icons/", "./usr/share/polkit-1/",
                  "./usr/share/polkit-1/actions/", "./usr/share/doc/", "./usr/share/man/",
                  "./usr/share/man/man1/"}


def run(command, check=True, **kwargs):
    result = subprocess.run(command, capture_output=True, text=True, **kwargs)
    if check and result.returncode != 0:
        raise AssertionError(f"{' '.join(map(str, command))} exited with {result.returncode}:\n"
                             f"{result.stdout}\n{result.stderr}")
    return result


def make_package():
    """cpack in this tree; the path of the .deb it made."""
    out = BUILD / "packages"
    shutil.rmtree(out, ignore_errors=True)
    run(["cpack", "-G", "DEB", "-B", str(out), "--config", str(BUILD / "CPackConfig.cmake")])
    debs = sorted(out.glob("*.deb"))
    if len(debs) != 1:
        raise AssertionError(f"expected one package in {out}, found {debs}")
    return debs[0]


DEB = None


def setUpModule():
    global DEB
    DEB = make_package()
    print(f"package: {DEB.name}, {DEB.stat().st_size} bytes", flush=True)


class PackageFile(unittest.TestCase):
    """The .deb itself."""

    def test_lintian_finds_no_errors(self):
        result = run(["lintian", "--fail-on", "error", "--display-info", "--no-tag-display-limit", str(DEB)],
                     check=False)
        # Every tag is printed, so a run's warnings can be read and explained.
        print(result.stdout + result.stderr, flush=True)
        self.assertEqual(result.returncode, 0, "lintian reports errors")

    def test_listing_stays_in_its_own_paths_owned_by_root(self):
        listing = run(["dpkg-deb", "--contents", str(DEB)]).stdout.splitlines()
        paths = {}
        for line in listing:
            mode, owner, _size, _date, _time, path, *rest = line.split()
            paths[path] = (mode, owner, rest)
        for path, (mode, owner, _rest) in paths.items():
            with self.subTest(path=path):
                self.assertEqual(owner, "root/root")
                self.assertTrue(path in SHARED_FOLDERS or path.startswith(OWN_PATHS), "outside the package's paths")
                # Nobody but root may change anything the helper trusts (a
                # link's own mode means nothing).
                if not mode.startswith("l"):
                    self.assertNotIn("w", mode[5] + mode[8], "writable by group or others")
        for needed in (f"./usr/lib/{PACKAGE}/QuorixVezuziVizidu", f"./usr/lib/{PACKAGE}/data/libquorix_window.so",
                       f"./usr/lib/{PACKAGE}/data/libapp.so",
                       f"./usr/lib/{PACKAGE}/runtime/", f"./usr/bin/{PACKAGE}",
                       f"./usr/share/icons/hicolor/scalable/apps/{APP_ID}.svg",
                       f"./usr/share/icons/hicolor/48x48/apps/{APP_ID}.png",
                       f"./usr/share/icons/hicolor/256x256/apps/{APP_ID}.png",
                       f"./usr/share/doc/{PACKAGE}/copyright", f"./usr/share/doc/{PACKAGE}/changelog.gz"):
            self.assertIn(needed, paths)
        self.assertEqual(paths[f"./usr/bin/{PACKAGE}"][2], ["->", f"../lib/{PACKAGE}/QuorixVezuziVizidu"])
        # The runtime is the user's (or the service's) download, never ours.
        self.assertFalse([p for p in paths if p.startswith(f"./usr/lib/{PACKAGE}/runtime/") and
                          p != f"./usr/lib/{PACKAGE}/runtime/"])

    def test_control_fields_name_what_the_program_loads(self):
        depends = run(["dpkg-deb", "--field", str(DEB), "Depends"]).stdout
        # From dpkg-shlibdeps: the libraries the program and its library link.
        for library in ("libqt6core6", "libqt6quick6", "libqt6keychain1", "libc6"):
            self.assertIn(library, depends)
        # Loaded at run time, which dpkg-shlibdeps cannot see.
        for runtime_need in ("pkexec", "qml6-module-qtquick-controls", "qt6-qpa-plugins", "xdg-utils"):
            self.assertIn(runtime_need, depends)
        self.assertEqual(run(["dpkg-deb", "--field", str(DEB), "Section"]).stdout.strip(), "net")
        # Wanted but not needed: the keyring that keeps the sign-in, and the
        # emoji font that draws the flags in server names.
        recommends = run(["dpkg-deb", "--field", str(DEB), "Recommends"]).stdout
        for wanted in ("gnome-keyring", "fonts-noto-color-emoji"):
            self.assertIn(wanted, recommends)


class PackageMetadata(unittest.TestCase):
    """Desktop entry, AppStream data and polkit policy as the package holds them."""

    @classmethod
    def setUpClass(cls):
        cls._tree = tempfile.TemporaryDirectory(prefix="quorix-deb-")
        cls.tree = Path(cls._tree.name)
        run(["dpkg-deb", "--extract", str(DEB), str(cls.tree)])

    @classmethod
    def tearDownClass(cls):
        cls._tree.cleanup()

    def test_desktop_entry_is_valid_and_handles_quorix_links(self):
        entry = self.tree / f"usr/share/applications/{APP_ID}.desktop"
        result = run(["desktop-file-validate", str(entry)], check=False)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(result.stdout.strip(), "", "desktop-file-validate has remarks")
        text = entry.read_text()
        self.assertIn("MimeType=x-scheme-handler/quorix;\n", text)
        self.assertIn(f"Exec={PACKAGE} %u\n", text)
        self.assertIn(f"Icon={APP_ID}\n", text)

    def test_appstream_data_is_valid(self):
        metainfo = self.tree / f"usr/share/metainfo/{APP_ID}.metainfo.xml"
        result = run(["appstreamcli", "validate", "--no-net", "--explain", str(metainfo)], check=False)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        text = metainfo.read_text()
        self.assertIn(f'<launchable type="desktop-id">{APP_ID}.desktop</launchable>', text)
        # The screenshots are the ones kept with the sources.
        for name in ("home-dashboard-wide.png", "login-signin-wide.png", "devices-wide.png"):
            self.assertIn(f"/screenshots/{name}</image>", text)
            self.assertTrue((ROOT / "docs" / "screenshots" / name).exists(), name)

    def test_polkit_policy_names_the_installed_helper(self):
        policy = (self.tree / f"usr/share/polkit-1/actions/{APP_ID}.policy").read_text()
        self.assertIn(f'<action id="{ACTION}">', policy)
        # The prompt names the program.
        self.assertIn("<message>Чтобы подключить VPN, Quorix Vezuzi Vizidu нужны права администратора</message>",
                      policy)
        self.assertIn(f'<annotate key="org.freedesktop.policykit.exec.path">{PROGRAM}</annotate>', policy)
        self.assertIn('<annotate key="org.freedesktop.policykit.exec.argv1">--vpn-helper</annotate>', policy)
        xml.dom.minidom.parseString(policy.encode())  # well-formed


def cannot_install(reason):
    """Skips the installed-package checks by hand; the full test run (which
    sets QUORIX_TESTS_STRICT) fails instead, as they must run there."""
    if os.environ.get("QUORIX_TESTS_STRICT"):
        raise AssertionError(f"the installed-package checks cannot run: {reason}")
    raise unittest.SkipTest(reason)


class InstalledPackage(unittest.TestCase):
    """The package installed on this machine with dpkg, and purged afterwards."""

    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0:
            cannot_install("installing the package needs root")
        status = run(["dpkg-query", "-W", "-f=${Status}", PACKAGE], check=False).stdout
        if "install ok installed" in status:
            cannot_install(f"{PACKAGE} is installed on this machine already; not touching it "
                           f"(dpkg --purge {PACKAGE} if a test run left it)")
        # Registered before the install: a class cleanup runs even when the
        # set-up fails half way, so a broken install never stays behind.
        cls.addClassCleanup(cls._purge)
        run(["dpkg", "--install", str(DEB)], env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
        # The runtime stand-in where the user would put sing-box.
        run(["install", "-o", "root", "-g", "root", "-m", "0755", RUNTIME_STUB, str(PROGRAM_DIR / "runtime/sing-box")])

    @classmethod
    def _purge(cls):
        (PROGRAM_DIR / "runtime/sing-box").unlink(missing_ok=True)
        run(["dpkg", "--purge", PACKAGE])
        # The purge takes the helper's log and the emptied folders along.
        if PROGRAM_DIR.exists():
            raise AssertionError(f"{PROGRAM_DIR} is left after the purge: {list(PROGRAM_DIR.rglob('*'))}")

    def test_polkit_knows_the_helper_action(self):
        # A system bus and polkit authority of the test's own, reading the
        # installed actions folder as the machine's authority would.
        with tempfile.TemporaryDirectory(prefix="quorix-bus-") as folder:
            # polkitd gives up root for its own user, which must still reach the bus.
            os.chmod(folder, 0o755)
            config = Path(folder) / "bus.conf"
            config.write_text(f"""<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>system</type><listen>unix:dir={folder}</listen>
<policy context="default"><allow user="*"/><allow own="*"/><allow send_destination="*"/>
<allow receive_sender="*"/></policy></busconfig>""")
            bus = subprocess.Popen(["dbus-daemon", "--config-file", str(config), "--nofork", "--print-address"],
                                   stdout=subprocess.PIPE, text=True)
            address = bus.stdout.readline().strip()
            env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=address)
            authority = subprocess.Popen(["/usr/lib/polkit-1/polkitd", "--no-debug"], env=env,
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                result = None

                def answered():
                    nonlocal result
                    result = run(["pkaction", "--action-id", ACTION, "--verbose"], check=False, env=env)
                    return result.returncode == 0

                wait_until(answered, 20, "pkaction to answer", 0.3)
                out = result.stdout
                # pkaction writes non-ASCII letters as "?" whatever the
                # locale, so the message's words are checked in the policy file.
                self.assertIn(f"{ACTION}:\n", out)
                self.assertRegex(out, r"message: +\S.* Quorix Vezuzi Vizidu ")
                self.assertIn(f"org.freedesktop.policykit.exec.path -> {PROGRAM}", out)
                self.assertIn("org.freedesktop.policykit.exec.argv1 -> --vpn-helper", out)
                self.assertIn("implicit active:   auth_admin_keep", out)
                self.assertIn("implicit any:      auth_admin\n", out)
            finally:
                stop(authority)
                stop(bus)
                bus.stdout.close()

    def test_quorix_links_reach_the_running_window_through_xdg_open(self):
        with tempfile.TemporaryDirectory(prefix="quorix-user-") as folder:
            home = Path(folder)
            runtime = Path(tempfile.mkdtemp(prefix="quorix-run-"))
            desktop = Desktop(with_tray=False).start()
            program = None
            try:
                env = {key: value for key, value in os.environ.items()
                       if not key.startswith(("XDG_", "QT_", "DBUS_", "WAYLAND"))}
                env.update(HOME=str(home), XDG_RUNTIME_DIR=str(runtime), DISPLAY=desktop.display,
                           QT_QUICK_BACKEND="software", PATH="/usr/bin:/bin")
                default = run(["xdg-mime", "query", "default", "x-scheme-handler/quorix"], env=env).stdout.strip()
                self.assertEqual(default, f"{APP_ID}.desktop")

                log_path = home / "program.log"
                with open(log_path, "wb") as log:
                    # Started from the menu entry's command, as a user would.
                    program = subprocess.Popen([PACKAGE], env=env, stdout=log, stderr=subprocess.STDOUT,
                                               start_new_session=True)
                log_text = lambda: log_path.read_text(errors="replace")  # noqa: E731
                wait_until(lambda: "first frame shown" in log_text() or program.poll() is not None, 60,
                           "the installed program's first frame")
                self.assertIsNone(program.poll(), log_text())

                code = "PkgLink0123456789abcdef"
                opened = run(["xdg-open", f"quorix://verified?status=email_verified&code={code}"], env=env,
                             check=False, timeout=60)
                self.assertEqual(opened.returncode, 0, opened.stdout + opened.stderr)
                wait_until(lambda: "link handed over on the app-link channel" in log_text(), 30,
                           "the link in the running window")
                self.assertIn("(sent to the application)", log_text())
                self.assertNotIn(code, log_text() + opened.stdout + opened.stderr)
                self.assertIsNone(program.poll(), "the running window goes on")

                program.send_signal(signal.SIGTERM)
                self.assertEqual(program.wait(30), 0, log_text())
            finally:
                if program is not None and program.poll() is None:
                    stop(program, group=True)
                desktop.stop()
                shutil.rmtree(runtime, ignore_errors=True)

    def test_helper_starts_the_runtime_only_while_root_alone_can_change_it(self):
        def probe():
            result = run([PROBE, str(PROGRAM)], check=False, timeout=120)
            return result.stdout.strip()

        def last_helper_stage():
            lines = [line for line in SAFE_LOG.read_text().splitlines() if "role=helper" in line]
            return lines[-1].split("stage=")[1].split()[0] if lines else ""

        self.assertEqual(probe(), "connected", SAFE_LOG.read_text() if SAFE_LOG.exists() else "no helper log")
        runtime = PROGRAM_DIR / "runtime" / "sing-box"
        users = grp.getgrnam("users").gr_gid
        # (what is changed, its new group, extra mode bits, accepted). A
        # non-administrator group or anyone else able to write anywhere on
        # the way is refused; root's own group counts as the administrator.
        cases = [
            (runtime, users, 0o020, False),
            (runtime.parent, users, 0o020, False),
            (PROGRAM_DIR, users, 0o020, False),
            (runtime, 0, 0o002, False),
            (runtime, 0, 0o020, True),
        ]
        for target, group, bits, accepted in cases:
            with self.subTest(target=str(target), group=group, bits=oct(bits)):
                before = target.stat()
                os.chown(target, 0, group)
                target.chmod(before.st_mode | bits)
                try:
                    if accepted:
                        self.assertEqual(probe(), "connected")
                    else:
                        self.assertEqual(probe(), "error")
                        self.assertEqual(last_helper_stage(), "runtime_writable_by_others")
                finally:
                    os.chown(target, before.st_uid, before.st_gid)
                    target.chmod(before.st_mode)
        with self.subTest(runtime="missing"):
            aside = runtime.with_name("sing-box.aside")
            runtime.rename(aside)
            try:
                self.assertEqual(probe(), "error")
                self.assertEqual(last_helper_stage(), "runtime_files_missing")
            finally:
                aside.rename(runtime)
        # Restored, the tree is trusted again.
        self.assertEqual(probe(), "connected")
        left = run(["pgrep", "-f", str(PROGRAM_DIR)], check=False).stdout.split()
        self.assertEqual(left, [], "no helper or runtime is left running")


if __name__ == "__main__":
    unittest.main()
