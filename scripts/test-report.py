#!/usr/bin/env python3
"""What one build tree's CTest runs did, told honestly; exits 1 when the run
must not count as a pass although every test exited well.

  scripts/test-report.py TREE JUNIT [JUNIT...]

TREE is a build folder (its platform is windows for windows-native, linux
otherwise); each JUNIT is what `ctest --output-junit` wrote for one CTest run
of it, in the order they ran. A test that appears in a later file was run
again there (a second try), and its last result counts.

Printed: the tests and cases per label; every skipped case with its reason;
every test that needed a second try. Fails on:
  - a skipped case (or a test CTest counts as skipped) that
    tests/expected_skips.txt does not list for this platform;
  - a label with fewer tests or cases than tests/label_floors.txt asks, so a
    suite that silently stops registering or running its cases is seen;
  - a failed test (CTest has failed the run already; said here once more).
"""

import json
import re
import subprocess
import sys
import xml.etree.ElementTree as ElementTree
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
EXPECTED_SKIPS = ROOT / "tests" / "expected_skips.txt"
LABEL_FLOORS = ROOT / "tests" / "label_floors.txt"

GTEST_RUN = re.compile(r"^\[ RUN      \] (\S+)$")
GTEST_SKIPPED = re.compile(r"^\[  SKIPPED \] (\S+) \(\d+ ms\)$")
GTEST_TOTAL = re.compile(r"^\[==========\] (\d+) tests? from .* ran\.")
QT_SKIPPED = re.compile(r"^SKIP   : (\S+?\(.*?\)) ?(.*)$")
QT_TOTAL = re.compile(r"^Totals: (\d+) passed, (\d+) failed, (\d+) skipped")
UNITTEST_SKIPPED = re.compile(r"^(.+?) \.\.\. skipped '(.*)'$")
UNITTEST_TOTAL = re.compile(r"^Ran (\d+) tests? in ")


def read_table(path, columns):
    """Rows of a tab-separated file, comments and blank lines left out."""
    rows = []
    for number, line in enumerate(path.read_text().splitlines(), 1):
        if not line.strip() or line.startswith("#"):
            continue
        fields = [field.strip() for field in line.split("\t") if field.strip()]
        if len(fields) != columns:
            raise SystemExit(f"{path.name}:{number}: {columns} tab-separated fields expected: {line!r}")
        rows.append(fields)
    return rows


def skipped_cases(output):
    """[(case, reason)] of every case the runner says it skipped."""
    found = []
    lines = output.splitlines()
    started = 0
    for index, line in enumerate(lines):
        if GTEST_RUN.match(line):
            started = index
        match = GTEST_SKIPPED.match(line)
        if match:
            # GoogleTest prints "file(line): Skipped" and the message between
            # the case's start and its verdict.
            body = lines[started + 1:index]
            marks = [at for at, text in enumerate(body) if text.rstrip().endswith("Skipped")]
            reason = " ".join(text.strip() for text in body[marks[-1] + 1:]) if marks else ""
            found.append((match.group(1), reason or "(no reason given)"))
            continue
        match = QT_SKIPPED.match(line) or UNITTEST_SKIPPED.match(line)
        if match:
            found.append((match.group(1), match.group(2) or "(no reason given)"))
    return found


def case_count(output):
    """How many cases the runner says it ran (None when it says nothing)."""
    total = None
    for line in output.splitlines():
        for pattern in (GTEST_TOTAL, UNITTEST_TOTAL):
            match = pattern.match(line)
            if match:
                total = (total or 0) + int(match.group(1))
        match = QT_TOTAL.match(line)
        if match:
            total = (total or 0) + sum(int(group) for group in match.groups())
    return total


def test_labels(tree):
    listing = subprocess.run(["ctest", "--test-dir", str(tree), "--show-only=json-v1"],
                             capture_output=True, text=True, check=True).stdout
    labels = {}
    for test in json.loads(listing)["tests"]:
        for prop in test.get("properties", []):
            if prop["name"] == "LABELS":
                labels[test["name"]] = prop["value"]
    return labels


def read_runs(junit_files):
    """{test: (status, output)} with the last run of each; the tests run again."""
    results, retried = {}, []
    for path in junit_files:
        for case in ElementTree.parse(path).getroot().iter("testcase"):
            name = case.get("name")
            if name in results:
                retried.append((name, results[name][0], case.get("status")))
            output = "".join(node.text or "" for node in case.iter("system-out"))
            results[name] = (case.get("status"), output)
    return results, retried


def main():
    if len(sys.argv) < 3:
        raise SystemExit(__doc__)
    tree = Path(sys.argv[1])
    platform = "windows" if tree.name.startswith("windows") else "linux"
    results, retried = read_runs(sys.argv[2:])
    labels = test_labels(tree)
    expected = {(test, case): reason
                for where, test, case, reason in read_table(EXPECTED_SKIPS, 4) if where == platform}
    problems = []

    per_label = {}
    skips = []
    for name, (status, output) in sorted(results.items()):
        cases = case_count(output)
        for label in labels.get(name, ["(no label)"]):
            tests, counted = per_label.get(label, (0, 0))
            per_label[label] = (tests + 1, counted + (cases or 0))
        found = skipped_cases(output)
        if status == "notrun" and not found:
            found = [("*", "CTest counts the whole test as skipped")]
        for case, reason in found:
            listed = (name, case) in expected
            skips.append((name, case, reason, listed))
            if not listed:
                problems.append(f"{name}: {case} skipped and not in {EXPECTED_SKIPS.name}: {reason}")
        if status == "fail":
            problems.append(f"{name} failed")

    print(f"\n--- {tree.name}: tests and cases per label")
    for label, (tests, cases) in sorted(per_label.items()):
        print(f"  {label:12} {tests:3} tests {cases:5} cases")
    for where, label, least_tests, least_cases in read_table(LABEL_FLOORS, 4):
        if where != tree.name:
            continue
        tests, cases = per_label.get(label, (0, 0))
        if tests < int(least_tests) or cases < int(least_cases):
            problems.append(f"label {label}: {tests} tests and {cases} cases ran, "
                            f"{LABEL_FLOORS.name} asks for at least {least_tests} and {least_cases}")

    if skips:
        print(f"--- {tree.name}: skipped")
        for name, case, reason, listed in skips:
            print(f"  {name}: {case}: {reason}{'' if listed else '   <- NOT EXPECTED'}")
            if listed:
                print(f"      expected here: {expected[(name, case)]}")
    else:
        print(f"--- {tree.name}: nothing skipped")
    if retried:
        print(f"--- {tree.name}: needed a second try")
        for name, first, last in retried:
            print(f"  {name}: first run {first}, second run {last}")

    if problems:
        print(f"--- {tree.name}: the run does not pass")
        for problem in problems:
            print(f"  {problem}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
