#!/usr/bin/env python3
"""Prints what the failed tests of a CTest run said, briefly.

    scripts/ctest-failures.py BUILD_DIR

scripts/test calls it after a CTest run that failed, so that the end of the
whole run's output, which is often all a CI page keeps, names each failed
test with its failure messages and the last lines it printed. It reads
Testing/Temporary/LastTestsFailed.log and LastTest.log of that tree.
"""
import pathlib
import re
import sys

# Lines that carry a failure's substance in GoogleTest, Qt Test, Python's
# unittest and the scripts' own messages.
MARKERS = re.compile(r"Failure|FAILED|FAIL!|Error|error:|Traceback|Expected|Which is|Value of|Actual|"
                     r"timed? ?out|Timeout|left running|Assertion")
MARKED_LINES = 40
LAST_LINES = 15


def failed_tests(build: pathlib.Path) -> list[str]:
    listing = build / "Testing" / "Temporary" / "LastTestsFailed.log"
    if not listing.exists():
        return []
    names = []
    for line in listing.read_text(errors="replace").splitlines():
        _, _, name = line.partition(":")
        if name:
            names.append(name.strip())
    return names


def outputs(build: pathlib.Path) -> dict[str, str]:
    """Each test's captured output in the last run (the last attempt's, when repeated)."""
    log = build / "Testing" / "Temporary" / "LastTest.log"
    if not log.exists():
        return {}
    text = log.read_text(errors="replace")
    found = {}
    pattern = re.compile(r'^"(?P<name>[^"]+)" start time:.*?^Output:\n-+\n(?P<output>.*?)^<end of output>',
                         re.S | re.M)
    for match in pattern.finditer(text):
        found[match.group("name")] = match.group("output")
    return found


def excerpt(output: str) -> list[str]:
    lines = output.rstrip("\n").splitlines()
    marked = [line for line in lines if MARKERS.search(line)][:MARKED_LINES]
    tail = lines[-LAST_LINES:]
    return marked + ["  ..."] + tail if marked else tail


def main() -> int:
    if len(sys.argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    build = pathlib.Path(sys.argv[1])
    names = failed_tests(build)
    if not names:
        return 0
    captured = outputs(build)
    print(f"\n=== what the failed tests of {build.resolve().name} printed")
    for name in names:
        print(f"--- {name}")
        output = captured.get(name)
        if output is None:
            print("  (no output recorded)")
            continue
        for line in excerpt(output):
            print(f"  {line[:300]}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
