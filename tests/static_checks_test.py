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
        self.assertEqual([p.name for p in tools], ["install-deps", "run-build", "static-checks"])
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


if __name__ == "__main__":
    unittest.main()
