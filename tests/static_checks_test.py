"""Tests of tools/static-checks in a made-up git tree: which files it finds, and that a
Python file with an unused import or a shell script with an unquoted expansion fails.

    python3 -m unittest discover -s tests -p 'static_checks_test.py'
"""

import os
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
CLEAN_PYTHON = "import sys\n\nprint(sys.argv)\n"
CLEAN_SHELL = '#!/bin/sh\nname=$1\necho "$name"\n'


def missing(*tools):
    return [tool for tool in tools if shutil.which(tool) is None]


class StaticChecks(unittest.TestCase):
    def setUp(self):
        self.root = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.root)
        (self.root / "tools").mkdir()
        shutil.copy(ROOT / "tools" / "static-checks", self.root / "tools")
        # The project's own configuration, so the line length is the project's.
        for config in ("pyproject.toml", ".flake8"):
            shutil.copy(ROOT / config, self.root)
        self.git("init", "-q")

    def git(self, *args):
        subprocess.run(["git", *args], cwd=self.root, check=True, capture_output=True)

    def add(self, path, text, mode=0o644):
        file = self.root / path
        file.parent.mkdir(parents=True, exist_ok=True)
        file.write_text(text)
        file.chmod(mode)
        self.git("add", path)

    def checks(self, *args):
        return subprocess.run(
            [str(self.root / "tools" / "static-checks"), *args],
            cwd=self.root / "tools",
            capture_output=True,
            text=True,
            check=False,
        )

    def test_finds_scripts_by_extension_and_by_first_line(self):
        self.add("bench/tool.py", CLEAN_PYTHON)
        self.add(".ci/check", "#!/usr/bin/env python3\n" + CLEAN_PYTHON, 0o755)
        self.add(".ci/run", "#!/usr/bin/env bash\necho\n", 0o755)
        self.add("bench/run.sh", CLEAN_SHELL, 0o755)
        self.add("bench/entry", CLEAN_SHELL, 0o755)
        self.add("docs/notes.md", "#!/bin/sh is not a script here\n")
        self.add("data.json", "{}\n")
        cases = [
            ("python", [".ci/check", "bench/tool.py"]),
            ("shell", [".ci/run", "bench/entry", "bench/run.sh", "tools/static-checks"]),
        ]
        self.git("add", "tools/static-checks")
        for kind, expected in cases:
            with self.subTest(kind=kind):
                result = self.checks("--list", kind)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(sorted(result.stdout.split()), expected)

    def test_each_check_fails_on_its_fault_and_passes_without_it(self):
        cases = [
            ("flake8", "bench/tool.py", "import os\n" + CLEAN_PYTHON, CLEAN_PYTHON, "F401"),
            ("black", "bench/tool.py", "x = ( 1, )\n", "x = (1,)\n", "would reformat"),
            (
                "shellcheck",
                "bench/entry",
                "#!/bin/sh\nname=$1\necho $name\n",
                CLEAN_SHELL,
                "SC2086",
            ),
        ]
        for check, path, faulty, clean, finding in cases:
            with self.subTest(check=check):
                absent = missing(check)
                if absent:
                    self.skipTest(f"{check} is not installed (Debian: tools/install-deps ci)")
                self.add(path, faulty, 0o755)
                result = self.checks(check)
                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                self.assertIn(finding, result.stdout + result.stderr)
                self.assertIn(f"{check} failed", result.stderr)
                self.add(path, clean, 0o755)
                result = self.checks(check)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_a_long_line_is_held_to_the_project_length(self):
        if missing("flake8"):
            self.skipTest("flake8 is not installed (Debian: tools/install-deps ci)")
        for length, status in ((100, 0), (101, 1)):
            with self.subTest(length=length):
                text = "x = " + '"' + "a" * (length - 6) + '"\n'
                self.assertEqual(len(text.rstrip("\n")), length)
                self.add("bench/tool.py", text)
                self.assertEqual(self.checks("flake8").returncode, status)

    def test_an_unknown_check_is_refused(self):
        result = self.checks("flake8", "pylint")
        self.assertEqual(result.returncode, 2)
        self.assertNotIn("static-checks: flake8", result.stdout)
        self.assertIn("no check named 'pylint'", result.stderr)


class ToolsHelp(unittest.TestCase):
    """Every script in tools/ answers -h and --help with what it does and how it is
    called (the comment at its top), within 40 lines of 80 columns, and exit 0."""

    def test_each_tool_prints_its_help(self):
        tools = sorted(p for p in (ROOT / "tools").iterdir() if os.access(p, os.X_OK))
        self.assertEqual(
            [p.name for p in tools],
            ["install-deps", "planted-load", "refresh-docs", "run-build", "static-checks"],
        )
        for tool in tools:
            for option in ("-h", "--help"):
                with self.subTest(tool=tool.name, option=option):
                    result = subprocess.run(
                        [str(tool), option], capture_output=True, text=True, check=False
                    )
                    self.assertEqual((result.returncode, result.stderr), (0, ""))
                    lines = result.stdout.splitlines()
                    self.assertIn(f"tools/{tool.name} ", result.stdout)
                    self.assertFalse(lines[0].startswith(("#", " ")), lines[0])
                    self.assertFalse(any(line.startswith("#") for line in lines), lines)
                    self.assertLessEqual(len(lines), 40)
                    self.assertLessEqual(max(len(line) for line in lines), 80)


class PlantedLoad(unittest.TestCase):
    """tools/planted-load starts one stress-ng worker per CPU named, bounded by ON, and
    refuses what would not end or not load what was asked."""

    def run_load(self, *arguments, stress_ng=True, exit_status=0, ticking=False):
        with tempfile.TemporaryDirectory() as scratch:
            calls = Path(scratch) / "calls"
            # Only what the script calls besides stress-ng, so that its absence shows.
            for tool in ("date", "tr", "sleep"):
                (Path(scratch) / tool).symlink_to(shutil.which(tool))
            if ticking:
                # A clock a second further on at each reading, as on a machine so busy that
                # a second passes between any two of them.
                clock = Path(scratch) / "date"
                clock.unlink()
                (Path(scratch) / "now").write_text("100\n")
                clock.write_text(
                    f"#!/bin/sh\nread -r t <{scratch}/now\n"
                    f'echo $((t + 1)) >{scratch}/now\necho "$t"\n'
                )
                clock.chmod(0o755)
            if stress_ng:
                stand_in = Path(scratch) / "stress-ng"
                stand_in.write_text(f'#!/bin/sh\necho "$*" >>{calls}\nexit {exit_status}\n')
                stand_in.chmod(0o755)
            result = subprocess.run(
                [str(ROOT / "tools" / "planted-load"), *arguments],
                capture_output=True,
                text=True,
                env={**os.environ, "PATH": scratch},
                timeout=60,
                check=False,
            )
            return result, calls.read_text().splitlines() if calls.exists() else []

    def test_one_worker_per_cpu_of_the_list_for_on_seconds(self):
        result, calls = self.run_load("3-5,7", "1", "1", "1")
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        self.assertTrue(calls)
        self.assertEqual(set(calls), {"--cpu 4 --taskset 3-5,7 --timeout 1s --quiet"})

    def test_a_total_spent_before_the_first_look_still_loads_once(self):
        result, calls = self.run_load("3", "1", "5", "1", ticking=True)
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        self.assertEqual(calls, ["--cpu 1 --taskset 3 --timeout 1s --quiet"])

    def test_refusals(self):
        cases = (
            (("3", "0", "90"), "ON (0 s) must be 1 s or more"),
            (("3", "91", "90"), "ON (91 s) must be 1 s or more, within PERIOD (90 s)"),
            (("3", "40", "x"), "'x' is not a whole number"),
            (("3", "40"), "usage:"),
        )
        for arguments, message in cases:
            with self.subTest(arguments=arguments):
                result, calls = self.run_load(*arguments)
                self.assertEqual((result.returncode, calls), (2, []))
                self.assertIn(message, result.stderr)
        result, calls = self.run_load("3", "1", "1", "1", stress_ng=False)
        self.assertEqual(result.returncode, 1)
        self.assertIn("stress-ng is not installed", result.stderr)

    def test_a_stress_ng_that_fails_stops_it_saying_so(self):
        # As stress-ng does for a CPU the machine does not have: no load, so no silence.
        result, calls = self.run_load("3", "1", "1", "3", exit_status=1)
        self.assertEqual(
            (result.returncode, calls), (1, ["--cpu 1 --taskset 3 --timeout 1s --quiet"])
        )
        self.assertIn("stress-ng failed (exit 1): no load on CPUs 3", result.stderr)


if __name__ == "__main__":
    unittest.main()
