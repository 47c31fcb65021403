#!/usr/bin/env python3
"""scripts/check-include-layers.py over small fake trees: what it lets
through, what it reports, and its exit status (what CTest sees)."""
import importlib.util
import pathlib
import subprocess
import sys
import tempfile
import unittest

SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "check-include-layers.py"
_spec = importlib.util.spec_from_file_location("check_include_layers", SCRIPT)
layers = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(layers)

TABLE = """\
# folder  may include
.         screens vpn session service
screens   vpn session service
vpn       service
session   service
service
"""

# One header per folder; each case adds the files it is about.
BASE = {
    "app.h": "#pragma once\n",
    "screens/page.h": "#pragma once\n",
    "vpn/tunnel.h": "#pragma once\n",
    "session/controller.h": "#pragma once\n",
    "service/client.h": "#pragma once\n",
}

# (case, files added to BASE, fragments of the expected problems, one per problem)
CASES = [
    ("an include down the table passes",
     {"screens/page.cpp": '#include "page.h"\n#include "controller.h"\n#include "client.h"\n',
      "vpn/tunnel.cpp": '#include "tunnel.h"\n#include "client.h"\n'},
     []),
    ("the root may include every folder",
     {"app.cpp": '#include "app.h"\n#include "page.h"\n#include "tunnel.h"\n'},
     []),
    ("Qt, standard, toolkit and generated headers are not the library's",
     {"service/client.cpp": '#include "client.h"\n#include <QString>\n#include <vector>\n'
                            '#include "toolkit/app_channels.h"\n#include "build_settings.h"\n'},
     []),
    ("an include up the table fails at its line",
     {"service/client.cpp": '#include "client.h"\n\n#include "controller.h"\n'},
     ["src/service/client.cpp:3: folder service includes session/controller.h, which is above it"]),
    ("a screen included from the service fails, from a header too",
     {"service/api.h": '#pragma once\n#include <QObject>\n#include "page.h"\n'},
     ["src/service/api.h:3: folder service includes screens/page.h, which is above it"]),
    ("an include of a folder beside fails",
     {"vpn/tunnel.cpp": '#include "controller.h"\n'},
     ["src/vpn/tunnel.cpp:1: folder vpn includes session/controller.h, which is beside it"]),
    ("the root's header included from a folder fails",
     {"session/controller.cpp": '#include "app.h"\n'},
     ["src/session/controller.cpp:1: folder session includes app.h, which is above it"]),
    ("a folder-qualified or relative include is found as well",
     {"service/a.cpp": '#include "screens/page.h"\n', "service/b.cpp": '#  include "../vpn/tunnel.h"\n'},
     ["src/service/a.cpp:1: folder service includes screens/page.h",
      "src/service/b.cpp:1: folder service includes vpn/tunnel.h"]),
    ("one header name in two folders is reported",
     {"service/page.h": "#pragma once\n"},
     ["page.h: in more than one folder"]),
    ("a folder with C++ files and no row is reported",
     {"extra/thing.cpp": '#include "client.h"\n'},
     ["src/extra: holds C++ files but has no row"]),
]


def make_tree(directory, files):
    root = pathlib.Path(directory) / "src"
    for name, text in {**BASE, **files}.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    (root / "include_layers.txt").write_text(TABLE)
    return root


class CheckIncludeLayersTest(unittest.TestCase):
    def test_cases(self):
        for case, files, expected in CASES:
            with self.subTest(case), tempfile.TemporaryDirectory() as directory:
                problems = layers.check(make_tree(directory, files), layers.read_table(TABLE))
                self.assertEqual(len(problems), len(expected), problems)
                for fragment in expected:
                    self.assertTrue(any(fragment in problem for problem in problems), (fragment, problems))

    def test_table_rows_must_point_down(self):
        cases = [
            ("two folders include each other", "a b\nb a\n", "may include itself"),
            ("a longer way round", "a b\nb c\nc a\n", "may include itself"),
            ("a folder named without a row", "a b\n", "may include b, which has no row"),
        ]
        for case, table, fragment in cases:
            with self.subTest(case):
                problems = layers.table_problems(layers.read_table(table), "t.txt")
                self.assertTrue(problems and all(fragment in problem for problem in problems), problems)
        self.assertEqual(layers.table_problems(layers.read_table(TABLE), "t.txt"), [])

    def test_exit_status_and_report(self):
        cases = [
            ("all down", {}, 0, "points down"),
            ("one up", {"service/client.cpp": '#include "page.h"\n'}, 1,
             "client.cpp:1: folder service includes screens/page.h"),
        ]
        for case, files, status, output in cases:
            with self.subTest(case), tempfile.TemporaryDirectory() as directory:
                run = subprocess.run([sys.executable, str(SCRIPT), "--root", str(make_tree(directory, files))],
                                     capture_output=True, text=True, check=False)
                self.assertEqual(run.returncode, status, run.stdout + run.stderr)
                self.assertIn(output, run.stdout)


if __name__ == "__main__":
    unittest.main()
