#!/usr/bin/env python3
"""Measures the client's speed and memory figures against baselines taken in
the same run, prints them beside their goals and writes build/bench/figures.json.

  cold start      process start to the first frame on screen: the program
                  against a minimal Qt Quick window (tests/bench)
  idle memory     PSS signed in on the dashboard after it settles, against the
                  minimal window after the same wait
  connect         what our code adds to a connect beyond the runtime's own
                  configuration check and the helper's stabilization wait
                  (tests/app/vpn_runtime_bench/embedded_vpn_connect_bench)
  idle CPU        the program connected and idle on its dashboard for a
                  minute (its helper and the runtime stand-in counted
                  apart), against the minimal window over the same minute
  poll memory     RSS growth over 3,600 statistics polls (connect bench)
  helper start    the program binary in helper mode against the helper test
                  host the connect bench starts

Both windows run under one Xvfb with the xcb platform and Qt Quick's software
renderer, the same for both. The figures are a measurement, not a test: the
run ends with 0 when a goal is missed and names the goals missed; it ends
with 1 only when something could not be measured.
"""

import argparse
import datetime
import json
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "e2e"))
from quorix_driver import ROOT, DemoService, Desktop, DriverError, Inspector, Program, wait_until  # noqa: E402

from bench_figures import Figures  # noqa: E402
from bench_processes import cpu_seconds, largest_differences, pss_by_mapping, pss_megabytes  # noqa: E402
from bench_programs import BUILD, BUILD_TITLES, PRESET, MinimalWindow, SessionBus, first_frame_time, program_env, ui_pid  # noqa: E402

OUT = ROOT / "build" / "bench"
CONNECT_BENCH = BUILD / "tests" / "app" / "vpn_runtime_bench" / "embedded_vpn_connect_bench"
# The helper program the connect bench starts: the VPN service alone, without Qt.
HELPER_TEST_HOST = BUILD / "tests" / "host" / "quorix_vpn_helper_test_host"

START_RUNS = 5
MEMORY_RUNS = 3
SETTLE_SECONDS = 10  # after sign-in, before PSS is read
IDLE_CPU_SECONDS = 60


def git_commit():
    try:
        return subprocess.run(["git", "-C", str(ROOT), "rev-parse", "--short", "HEAD"], capture_output=True,
                              text=True, check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return "unknown"


def timed_first_frame(program, name):
    """Starts `program` and waits for its first frame: (start, frame) on
    the monotonic clock. The start is taken right before the process is made."""
    env = program.environment()
    program.log_path = program.work / f"{name}.log"
    with open(program.log_path, "wb") as log:
        started = time.monotonic()
        program.process = subprocess.Popen(program.command_line(), env=env, stdout=log,
                                           stderr=subprocess.STDOUT, start_new_session=True)
    shown = wait_until(lambda: first_frame_time(program.log()), 60, "the program's first frame", interval=0.02)
    return started, shown


def measure_cold_start(figures, desktop, bus, work):
    """Both programs on the run's session bus, alternating; from the moment
    each is started to its first frame. The client starts signed out in a
    fresh home each time, then with the session a sign-in stored in one
    home (and in the bus's keyring) before."""
    def runs(program_for_run, check=None):
        program_ms, minimal_ms = [], []
        # The first pair only warms the file cache.
        for run in range(START_RUNS + 1):
            minimal = MinimalWindow(desktop, bus, work / f"start-minimal-{run}").start()
            try:
                shown = minimal.wait_first_frame()
            finally:
                minimal.stop()
            program = program_for_run(run)
            try:
                started, program_shown = timed_first_frame(program, f"start-{run}")
                if check is not None:
                    check(program)
            finally:
                program.stop()
            if run == 0:
                continue
            minimal_ms.append((shown - minimal.started) * 1000)
            program_ms.append((program_shown - started) * 1000)
        return program_ms, minimal_ms

    def add(name, title, program_ms, minimal_ms, note):
        figures.add(name, title, statistics.median(program_ms), "ms", baseline=statistics.median(minimal_ms),
                    goal_max=400, goal_ratio_max=1.5, runs=START_RUNS,
                    note=note + "program runs (ms): " + " ".join(f"{value:.0f}" for value in program_ms)
                    + "; minimal window runs (ms): " + " ".join(f"{value:.0f}" for value in minimal_ms))

    def fresh(run):
        return Program(BUILD, work / f"start-program-{run}", desktop=desktop, keyring=False,
                       extra_env=program_env(desktop, bus))
    add("cold_start", "cold start to first frame, signed out", *runs(fresh), "")

    stored_home = work / "start-stored"

    def stored(_run):
        return Program(BUILD, stored_home, desktop=desktop, keyring=False, extra_env=program_env(desktop, bus))

    def reaches_home(program):
        # The stored session was found: the home comes without a sign-in.
        program.inspector = Inspector(program.sockets / "inspector.socket", program.process)
        program.inspector.wait("home-refresh", timeout=30)

    signing_in = stored(0).start()
    try:
        sign_in(signing_in)
    finally:
        signing_in.stop()
    add("cold_start_stored", "cold start to first frame, stored session", *runs(stored, reaches_home),
        "the same home each run, signed in before; each run reached the home without a sign-in; ")


def sign_in(program):
    inspector = program.inspector
    inspector.wait("login-submit", timeout=30)
    inspector.fill("login-email", "demo@quorix.test")
    inspector.fill("login-password", "demo-password")
    inspector.click("login-submit")
    inspector.wait("home-refresh", enabled=True, timeout=30)


def connect_on_dashboard(program):
    """Binds this computer to the account's device and connects, as a user does."""
    inspector = program.inspector
    inspector.wait("embedded-vpn-device-picker", timeout=30)
    entries = inspector.property("embedded-vpn-device-picker", "entries")
    if not entries:
        raise DriverError("the account offers no device to bind this computer to")
    inspector.click("embedded-vpn-device-picker")
    inspector.click("embedded-vpn-candidate-" + entries[0]["value"])
    inspector.wait("embedded-vpn-bind-device", enabled=True)
    inspector.click("embedded-vpn-bind-device")
    inspector.wait("embedded-vpn-main", timeout=30)
    inspector.wait("embedded-vpn-action", enabled=True, text="Подключить", timeout=30)
    inspector.click("embedded-vpn-action")
    inspector.wait("embedded-vpn-status", text="VPN подключён.", timeout=90)
    # The session clock ticking shows statistics polls are flowing.
    wait_until(lambda: inspector.text("vpn-session-duration") not in ("", "00:00:00"), 30, "the session clock")


def vpn_processes(program):
    """The helper and the runtime stand-in the program started: ({pid}, {pid})."""
    helpers, runtimes = set(), set()
    runtime = str(program.build / "bin" / "runtime")
    for pid, line in program.leftovers().items():
        if "--vpn-helper" in line:
            helpers.add(pid)
        elif line.startswith(runtime):
            runtimes.add(pid)
    return helpers, runtimes


def measure_memory_and_cpu(figures, desktop, bus, work):
    """The client signs in with a keyring of its own each time, so no run
    finds the session of the one before."""
    program = None
    try:
        program_mb, minimal_mb = [], []
        for run in range(MEMORY_RUNS):
            minimal = MinimalWindow(desktop, bus, work / f"memory-minimal-{run}").start()
            try:
                minimal.wait_first_frame()
                time.sleep(SETTLE_SECONDS)
                minimal_mb.append(pss_megabytes(minimal.process.pid))
                minimal_mappings = pss_by_mapping(minimal.process.pid)
            finally:
                minimal.stop()
            program = Program(BUILD, work / f"memory-program-{run}", desktop=desktop,
                              extra_env=program_env(desktop)).start()
            sign_in(program)
            time.sleep(SETTLE_SECONDS)
            program_mb.append(pss_megabytes(ui_pid(program)))
            program_mappings = pss_by_mapping(ui_pid(program))
            if run < MEMORY_RUNS - 1:
                program.stop()
        figures.add("idle_memory", "idle memory signed in (PSS)", statistics.median(program_mb), "MB",
                    baseline=statistics.median(minimal_mb), goal_max=80, goal_ratio_max=1.6, runs=MEMORY_RUNS,
                    note=f"after {SETTLE_SECONDS} s on the dashboard; program runs (MB): "
                    + " ".join(f"{value:.1f}" for value in program_mb) + "; minimal window runs (MB): "
                    + " ".join(f"{value:.1f}" for value in minimal_mb) + "; where the program holds most beyond "
                    "the minimal window (last run, per mapping): "
                    + largest_differences(program_mappings, minimal_mappings))

        # The last run stays signed in and connects for the idle CPU figure.
        try:
            connect_on_dashboard(program)
            measure_idle_cpu(figures, desktop, bus, work, program)
        except DriverError as error:
            figures.failed("idle CPU while connected", error)
    finally:
        if program is not None:
            program.stop()


def measure_idle_cpu(figures, desktop, bus, work, program):
    # The minimal window idles over the same minute; an idle process's CPU
    # time does not depend on what else runs.
    minimal = MinimalWindow(desktop, bus, work / "cpu-minimal").start()
    try:
        minimal.wait_first_frame()
        time.sleep(2)
        ui = ui_pid(program)
        helpers, runtimes = vpn_processes(program)
        if not helpers or not runtimes:
            raise DriverError("no helper or runtime stand-in runs while connected")
        pids = [ui, minimal.process.pid, *helpers, *runtimes]
        before = {pid: cpu_seconds(pid) for pid in pids}
        started = time.monotonic()
        time.sleep(IDLE_CPU_SECONDS)
        wall = time.monotonic() - started
        after = {pid: cpu_seconds(pid) for pid in pids}
        if program.inspector.text("embedded-vpn-status") != "VPN подключён.":
            raise DriverError("the tunnel went down during the idle minute")
    finally:
        minimal.stop()

    def percent(group):
        return 100 * sum((after[pid] or 0) - (before[pid] or 0) for pid in group) / wall

    baseline = percent([minimal.process.pid])
    note = f"over {wall:.0f} s, connected on the dashboard"
    figures.add("idle_cpu_ui", "idle CPU connected: UI process", percent([ui]), "%", baseline=baseline,
                goal_max=1, runs=1, note=note)
    figures.add("idle_cpu_ui_helper", "idle CPU connected: UI + helper", percent([ui, *helpers]), "%",
                baseline=baseline, goal_max=1, runs=1, note=note + f"; the helper alone {percent(helpers):.2f} %")
    figures.add("idle_cpu_runtime_stub", "idle CPU connected: runtime stand-in", percent(runtimes), "%",
                baseline=baseline, runs=1,
                note=note + "; the development stand-in, not the shipped runtime, so no goal")


def measure_helper_start(figures):
    """The program binary in helper mode, up to its first decision (a pipe
    name of the wrong form ends it at once), against the helper test host the
    connect bench runs: what a connect through the real program pays on top
    for loading the program's libraries."""
    def median_ms(program):
        times = []
        for _ in range(START_RUNS + 1):
            started = time.monotonic()
            subprocess.run([str(program), "--vpn-helper", "not-a-pipe", "1"], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=30)
            times.append((time.monotonic() - started) * 1000)
        return statistics.median(times[1:]), " ".join(f"{value:.1f}" for value in times[1:])

    program_ms, host_ms = median_ms(BUILD / "bin" / "QuorixVezuziVizidu"), median_ms(HELPER_TEST_HOST)
    figures.add("helper_start", "helper start of the program binary", program_ms[0], "ms", baseline=host_ms[0],
                goal_ratio_max=2, runs=START_RUNS,
                note="exec to exit of the program in helper mode with a malformed pipe name; baseline = the "
                "Qt-free helper test host the connect bench starts; program runs (ms): " + program_ms[1]
                + "; helper test host runs (ms): " + host_ms[1])


def run_connect_bench(work, name, *options):
    output = work / f"{name}.json"
    run = subprocess.run([str(CONNECT_BENCH), "--figures", str(output), *options], capture_output=True, text=True,
                         timeout=400)
    if run.returncode != 0 or not output.exists():
        raise DriverError(f"the connect bench ended with {run.returncode}: {run.stderr[-500:]}")
    return json.loads(output.read_text())


def add_connect_overhead(figures, name, title, connect, helper):
    baseline = connect["check_median_ms"] + connect["stabilization_ms"]
    figures.add(name, title, connect["overhead_ms"], "ms", baseline=baseline, goal_max=50,
                runs=len(connect["connect_ms"]), ratio=connect["connect_median_ms"] / baseline,
                note=f"{helper}; connect median {connect['connect_median_ms']:.0f} ms (runs: "
                + " ".join(f"{value:.0f}" for value in connect["connect_ms"]) + "); baseline = runtime check "
                f"median {connect['check_median_ms']:.1f} ms ({len(connect['check_ms'])} runs) + stabilization "
                f"wait {connect['stabilization_ms']:.0f} ms; ratio = whole connect / baseline")


def measure_connect_bench(figures, work):
    data = run_connect_bench(work, "connect-bench")
    connect, idle, polls = data["connect"], data["idle"], data["polls"]
    add_connect_overhead(figures, "connect_overhead", "connect overhead beyond check + wait", connect,
                         "the Qt-free helper test host as the helper")
    # The same connects with the program's own binary as the helper, as the
    # program starts it.
    program = run_connect_bench(work, "connect-bench-program", "--connects-only",
                                "--helper", str(BUILD / "bin" / "QuorixVezuziVizidu"))
    add_connect_overhead(figures, "connect_overhead_program", "connect overhead, the program as helper",
                         program["connect"], "the program's binary in helper mode as the helper")
    figures.add("idle_cpu_vpn_stack", "idle CPU connected: VPN stack alone", idle["this_process_cpu_percent"], "%",
                goal_max=1, runs=1,
                note=f"controller and native side without a window, {idle['seconds']:.0f} s, "
                f"{idle['statistics_updates']} statistics polls; helper and runtime stand-in beside it "
                f"{idle['helper_and_runtime_cpu_percent']:.2f} %")
    figures.add("poll_memory_growth", f"RSS growth over {polls['polls_measured']} polls",
                polls["growth_mb"], "MB", baseline=polls["rss_baseline_mb"], goal_max=2, runs=1,
                ratio=polls["rss_after_mb"] / polls["rss_baseline_mb"],
                note=f"{polls['period_ms']} ms poll period, {polls['seconds']:.0f} s; baseline = RSS after the "
                f"first {polls['polls_before_baseline']} polls; ratio = RSS after / baseline; anonymous memory "
                f"{polls['anonymous_growth_mb']:+.2f} MB, PSS {polls['pss_growth_mb']:+.2f} MB")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--out", type=Path, default=OUT / f"figures-{PRESET}.json", help="where the figures go")
    parser.add_argument("--only", choices=("start", "memory", "connect"), action="append",
                        help="measure only these groups (repeatable); all when not given")
    options = parser.parse_args()
    wanted = set(options.only or ("start", "memory", "connect"))

    date = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
    figures = Figures(git_commit(), date, "xcb on Xvfb, QT_QUICK_BACKEND=software", BUILD_TITLES.get(PRESET, PRESET))
    work = Path(tempfile.mkdtemp(prefix="quorix-bench-"))
    desktop = Desktop(with_tray=False).start()
    bus = service = None
    try:
        bus = SessionBus(work / "bus").start()
        # Up from the first start on, as the client meets it in use.
        service = DemoService(BUILD, work / "service").start()
        for group, what, measure in (
                ("start", "cold start", lambda: measure_cold_start(figures, desktop, bus, work)),
                ("memory", "idle memory and CPU", lambda: measure_memory_and_cpu(figures, desktop, bus, work))):
            if group not in wanted:
                continue
            print(f"bench: {what} ...", flush=True)
            try:
                measure()
            except (DriverError, OSError, subprocess.SubprocessError) as error:
                figures.failed(what, error)
    except DriverError as error:
        figures.failed("the bench's desktop, session bus or demo service", error)
    finally:
        if service is not None:
            for problem in service.stop(check=False):
                figures.failed("the demo service", problem)
        if bus is not None:
            bus.stop()
        desktop.stop()
    if "connect" in wanted:
        print("bench: connect overhead and poll memory (about three minutes) ...", flush=True)
        try:
            measure_connect_bench(figures, work)
            measure_helper_start(figures)
        except (DriverError, OSError, subprocess.SubprocessError, KeyError, ValueError) as error:
            figures.failed("connect bench", error)

    figures.write(options.out)
    figures.print_table()
    print(f"\nfigures: {options.out}; their work folder: {work}")
    return 1 if figures.unmeasured else 0


if __name__ == "__main__":
    sys.exit(main())
