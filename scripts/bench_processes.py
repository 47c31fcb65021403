"""What a running process costs, read from /proc as top and smem read it."""

import os
from pathlib import Path

TICKS_PER_SECOND = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    """User plus system time of the process so far; None once it has gone."""
    try:
        stat = Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return None
    # The command name may hold spaces; fields count from after its last ')'.
    # utime and stime are fields 14 and 15.
    fields = stat[stat.rfind(")") + 2:].split()
    return (int(fields[11]) + int(fields[12])) / TICKS_PER_SECOND


def pss_megabytes(pid):
    """Proportional set size: shared pages split among the processes mapping
    them, so the Qt libraries every Qt program maps are not counted whole."""
    for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
        if line.startswith("Pss:"):
            return int(line.split()[1]) / 1024
    raise OSError(f"no Pss line for process {pid}")


def pss_by_mapping(pid):
    """PSS in MB per mapped file, with the heap and anonymous memory together
    as "heap and anonymous memory"."""
    totals = {}
    name = None
    for line in Path(f"/proc/{pid}/smaps").read_text().splitlines():
        fields = line.split()
        if fields and "-" in fields[0] and not fields[0].endswith(":"):
            path = fields[5] if len(fields) > 5 else ""
            name = Path(path).name if path.startswith("/") else "heap and anonymous memory"
        elif fields and fields[0] == "Pss:" and name is not None:
            totals[name] = totals.get(name, 0) + int(fields[1]) / 1024
    return totals


def largest_differences(program, baseline, count=6):
    """The mappings the program holds most PSS in beyond the baseline's:
    "name +x.x MB", largest first."""
    differences = {name: size - baseline.get(name, 0) for name, size in program.items()}
    largest = sorted(differences.items(), key=lambda item: -item[1])[:count]
    return ", ".join(f"{name} +{size:.1f} MB" for name, size in largest)
