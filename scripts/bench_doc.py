#!/usr/bin/env python3
"""Puts the figures of the last scripts/bench run (build/bench/figures.json,
or the file given) into docs/performance.md, between its figures markers."""

import json
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
DOC = ROOT / "docs" / "performance.md"
BEGIN, END = "<!-- figures: begin -->", "<!-- figures: end -->"


def number(value):
    if value is None:
        return "—"
    return f"{value:.3g}" if abs(value) < 10 else f"{value:.0f}"


def table(data):
    lines = [f"### {data['build']}", "",
             f"Measured {data['date']} at commit `{data['commit']}`, {data['platform']}.", "",
             "| figure | value | baseline | ratio | goal | result | runs |",
             "|---|---|---|---|---|---|---|"]
    for row in data["figures"]:
        result = {True: "met", False: "**missed** (" + ", ".join(row["missed"]) + ")", None: "no goal"}[row["pass"]]
        lines.append(f"| {row['title']} | {number(row['value'])} {row['unit']} | "
                     f"{number(row['baseline'])} {row['unit'] if row['baseline'] is not None else ''} | "
                     f"{number(row['ratio'])} | {row['goal'] or '—'} | {result} | {row['runs'] or '—'} |")
    lines.append("")
    lines += [f"- {row['title']}: {row['note']}" for row in data["figures"] if row["note"]]
    lines += [f"- not measured: {entry['figure']} ({entry['error']})" for entry in data["unmeasured"]]
    return "\n".join(lines)


def main():
    source = Path(sys.argv[1]) if len(sys.argv) > 1 else ROOT / "build" / "bench" / "figures.json"
    text = DOC.read_text()
    start, end = text.index(BEGIN) + len(BEGIN), text.index(END)
    data = json.loads(source.read_text())
    tables = "\n\n".join(table(configuration) for configuration in data.get("configurations", [data]))
    DOC.write_text(text[:start] + "\n" + tables + "\n" + text[end:])


if __name__ == "__main__":
    main()
