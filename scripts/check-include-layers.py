#!/usr/bin/env python3
"""Checks that the application library's includes point down its layers.

    scripts/check-include-layers.py [--root DIR] [--table FILE]

app/src holds one folder per subsystem, and app/src/include_layers.txt says
which folders the files of each folder may include. Every #include of a C++
file under app/src is resolved as the compiler resolves it: a quoted name
beside the including file first, then in app/src and in each of its folders
(all of them are on quorix_app_core's include path). Reported, one line
each:

  - an include of a header in a folder the table does not allow
    (file:line: folder X includes Y/name.h, which is above it);
  - a folder with C++ files that has no row in the table;
  - one header name in two folders: a bare include cannot tell them apart;
  - a table whose rows let two folders include each other.

Names found nowhere under app/src (Qt, the standard library, the toolkit,
generated headers such as build_settings.h) are not the library's own and
are passed over. Exits 1 when anything was reported. CTest runs it as
include_layers (label unit).
"""
import argparse
import pathlib
import re
import sys

ROOT = "."  # app/src itself: the root object, app.*
SOURCE_SUFFIXES = {".h", ".hpp", ".cpp", ".cc", ".cxx"}
HEADER_SUFFIXES = {".h", ".hpp"}
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')


def read_table(text):
    """{folder: set of folders it may include} from the table's text."""
    table = {}
    for line in text.splitlines():
        words = line.split("#", 1)[0].split()
        if words:
            table[words[0]] = set(words[1:])
    return table


def table_problems(table, table_name):
    problems = []
    for folder, allowed in sorted(table.items()):
        for other in sorted(allowed - set(table)):
            problems.append(f"{table_name}: {folder} may include {other}, which has no row")
    # Each folder's row must lead only down: no way back to itself.
    for start in sorted(table):
        seen, stack = set(), [other for other in table[start] if other != start]
        while stack:
            folder = stack.pop()
            if folder == start:
                problems.append(f"{table_name}: {start} may include itself through other folders "
                                "(the rows must point down only)")
                break
            if folder not in seen:
                seen.add(folder)
                stack.extend(table.get(folder, ()))
    return problems


def folder_of(path, root):
    """The layer a file under root belongs to: its first folder, or ROOT."""
    parts = path.relative_to(root).parts
    return parts[0] if len(parts) > 1 else ROOT


def resolve(name, quoted, including_file, root, include_dirs):
    """The library file an include names, or None when it is not one of ours."""
    candidates = [including_file.parent / name] if quoted else []
    candidates += [directory / name for directory in include_dirs]
    for candidate in candidates:
        candidate = pathlib.Path(*_normalised(candidate.parts))
        if candidate.is_file() and root in candidate.parents:
            return candidate
    return None


def _normalised(parts):
    out = []
    for part in parts:
        if part == "..":
            if out:
                out.pop()
        elif part != ".":
            out.append(part)
    return out


def describe(source, target, table):
    """Why `source` may not include from `target`, for the report."""
    if source in table.get(target, ()) or target == ROOT:
        return "which is above it"
    return "which is beside it, not below"


def check(root, table, table_name="include_layers.txt", shown_from=None):
    """Every problem found under root, one line each (empty when all is well).
    Paths are shown relative to shown_from (root's parent unless given)."""
    root = pathlib.Path(root).resolve()
    shown_from = pathlib.Path(shown_from).resolve() if shown_from else root.parent
    problems = table_problems(table, table_name)
    files = sorted(path for path in root.rglob("*") if path.is_file() and path.suffix in SOURCE_SUFFIXES)
    include_dirs = [root] + sorted(path for path in root.iterdir() if path.is_dir())

    for folder in sorted({folder_of(path, root) for path in files} - set(table)):
        problems.append(f"{(root / folder).relative_to(shown_from)}: holds C++ files but has no row in {table_name}")

    headers = {}
    for path in files:
        if path.suffix in HEADER_SUFFIXES:
            headers.setdefault(path.name, []).append(path)
    for name, places in sorted(headers.items()):
        if len({folder_of(path, root) for path in places}) > 1:
            where = ", ".join(str(path.relative_to(root)) for path in places)
            problems.append(f"{name}: in more than one folder ({where}); a bare include cannot tell them apart")

    for path in files:
        source = folder_of(path, root)
        if source not in table:
            continue  # reported above, once for the folder
        allowed = table[source] | {source}
        for number, line in enumerate(path.read_text(encoding="utf-8", errors="replace").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            header = resolve(match.group(2), match.group(1) == '"', path, root, include_dirs)
            if header is None:
                continue
            target = folder_of(header, root)
            if target not in allowed:
                shown = header.relative_to(root)
                may = ", ".join(sorted(table[source])) or "nothing"
                problems.append(f"{path.relative_to(shown_from)}:{number}: folder {source} includes {shown}, "
                                f"{describe(source, target, table)} ({source} may include: {may})")
    return problems


def main(argv=None):
    repo = pathlib.Path(__file__).resolve().parent.parent
    parser = argparse.ArgumentParser(description=__doc__.split("\n", 1)[0])
    parser.add_argument("--root", type=pathlib.Path, default=repo / "app" / "src")
    parser.add_argument("--table", type=pathlib.Path)
    arguments = parser.parse_args(argv)
    table_path = arguments.table or arguments.root / "include_layers.txt"
    root = arguments.root.resolve()
    problems = check(root, read_table(table_path.read_text(encoding="utf-8")), table_path.name,
                     repo if repo in root.parents else None)
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} include layer problem(s); the layers are in {table_path}", file=sys.stderr)
        return 1
    print(f"include layers: every include under {root} points down ({table_path.name})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
