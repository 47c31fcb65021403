"""The figures of one scripts/bench run: each with its baseline, ratio and
goal; printed as a table and written as JSON."""

import json
import sys


def shortfall(row):
    """By how much a figure missed its goal, in its own unit."""
    parts = []
    if "ratio" in row["missed"] and row["ratio"] is not None and row["baseline"] is not None:
        limit = row["goal_ratio_max"] * row["baseline"]
        parts.append(f"{row['ratio']:.2f}× against ≤ {row['goal_ratio_max']:g}×, "
                     f"{row['value'] - limit:.3g} {row['unit']} over {limit:.3g} {row['unit']}")
    if "value" in row["missed"]:
        parts.append(f"{row['value']:.3g} {row['unit']} against ≤ {row['goal_max']:g} {row['unit']}")
    return "; ".join(parts)


class Figures:
    """The run's figures in the order measured, each with its baseline and goal."""

    def __init__(self, commit, date, platform, build):
        self.commit = commit
        self.date = date
        self.platform = platform
        self.build = build
        self.rows = []
        self.unmeasured = []

    def add(self, name, title, value, unit, baseline=None, goal_max=None, goal_ratio_max=None, runs=None,
            note="", ratio=None):
        """`ratio` is value / baseline unless the figure says otherwise."""
        if ratio is None and baseline not in (None, 0):
            ratio = value / baseline
        goals = []
        if goal_ratio_max is not None:
            goals.append(f"≤ {goal_ratio_max:g}×")
        if goal_max is not None:
            goals.append(f"≤ {goal_max:g} {unit}")
        # Which part of the goal was missed: a figure can keep its absolute
        # limit and still be too far from its baseline.
        missed = []
        if goal_ratio_max is not None and (ratio is None or ratio > goal_ratio_max):
            missed.append("ratio")
        if goal_max is not None and value > goal_max:
            missed.append("value")
        met = not missed if goals else None
        self.rows.append({
            "name": name, "title": title, "value": round(value, 3), "unit": unit,
            "baseline": None if baseline is None else round(baseline, 3),
            "ratio": None if ratio is None else round(ratio, 3),
            "goal": " and ".join(goals) or None,
            "goal_max": goal_max, "goal_ratio_max": goal_ratio_max,
            "pass": met, "missed": missed, "runs": runs, "note": note,
            "date": self.date, "commit": self.commit,
        })

    def failed(self, what, error):
        self.unmeasured.append({"figure": what, "error": str(error)})
        print(f"bench: could not measure {what}: {error}", file=sys.stderr)

    def write(self, path):
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(json.dumps({"date": self.date, "commit": self.commit, "platform": self.platform,
                                    "build": self.build, "figures": self.rows,
                                    "unmeasured": self.unmeasured}, indent=2, ensure_ascii=False) + "\n")

    def print_table(self):
        print(f"\n{self.build}, {self.platform}")
        def number(value):
            return "—" if value is None else f"{value:.3g}" if abs(value) < 10 else f"{value:.0f}"
        print(f"\n{'figure':44} {'value':>9} {'baseline':>9} {'ratio':>7}  {'goal':24} result")
        for row in self.rows:
            result = {True: "met", False: "MISSED (" + ", ".join(row["missed"]) + ")", None: "(no goal)"}[row["pass"]]
            print(f"{row['title'][:44]:44} {number(row['value']):>6} {row['unit']:2} "
                  f"{number(row['baseline']):>9} {number(row['ratio']):>7}  {row['goal'] or '':24} {result}")
        print()
        # The runs behind each median, and what each figure is against.
        for row in self.rows:
            if row["note"]:
                print(f"- {row['title']}: {row['note']}")
        missed = [f"{row['title']} ({', '.join(row['missed'])}): {shortfall(row)}"
                  for row in self.rows if row["pass"] is False]
        print()
        if missed:
            print("goals missed (why: docs/performance.md, \"Reading them\"):")
            for line in missed:
                print(f"- {line}")
        else:
            print("every goal met")
        for entry in self.unmeasured:
            print(f"not measured: {entry['figure']} ({entry['error']})")


def merge(out, parts):
    """One file of the configurations measured, in the order given (the
    optimised build first)."""
    configurations = [json.loads(part.read_text()) for part in parts if part.exists()]
    if not configurations:
        raise SystemExit("no figures to merge")
    out.write_text(json.dumps({"date": configurations[0]["date"], "commit": configurations[0]["commit"],
                               "configurations": configurations}, indent=2, ensure_ascii=False) + "\n")


if __name__ == "__main__":
    from pathlib import Path
    if len(sys.argv) < 4 or sys.argv[1] != "merge":
        raise SystemExit("usage: bench_figures.py merge OUT PART...")
    merge(Path(sys.argv[2]), [Path(part) for part in sys.argv[3:]])
