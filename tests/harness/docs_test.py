"""The tables of figures in the README and under docs/ are printed by the tools from the
records committed under docs/: each is printed again here and must match the text."""

import contextlib
import io
import os
import re
import shlex
import subprocess
import unittest
from pathlib import Path

from harness import ROOT, cli, platforms, simulate, compare_cli, report_cli

PRINTED = re.compile(
    r"<!-- printed by: (bench/report|bench/compare|bench/simulate|bench/platforms table) "
    r"(\S+(?: \S+)*) -->\n"
    r"(.*?)\n<!-- end -->",
    re.S,
)
COMMANDS = {
    "bench/report": report_cli.main,
    "bench/compare": compare_cli.main,
    "bench/simulate": simulate.main,
    "bench/platforms table": lambda argv: platforms.main(["table"] + argv),
}


def pages():
    return [ROOT / "README.md"] + sorted((ROOT / "docs").glob("*.md"))


def printed(command, arguments):
    """What the command prints for its records (paths from the root) and options."""
    out = io.StringIO()
    # From the root, so that a comparison names its records as the page does.
    with contextlib.redirect_stdout(out), contextlib.chdir(ROOT):
        status = COMMANDS[command](arguments.split())
    return status, out.getvalue().rstrip("\n")


class Tables(unittest.TestCase):
    def test_every_printed_table_matches_its_record(self):
        seen = 0
        for page in pages():
            for match in PRINTED.finditer(page.read_text(encoding="utf-8")):
                command, record, text = match.groups()
                seen += 1
                with self.subTest(page=page.name, record=record):
                    # A record is an argument of its own, or one of A.json,B.json.
                    for argument in record.split():
                        for name in argument.split(",") if not argument.startswith("--") else []:
                            self.assertTrue((ROOT / name).is_file(), f"{name} is not committed")
                    status, expected = printed(command, record)
                    self.assertEqual(status, 0)
                    self.assertEqual(
                        text,
                        expected,
                        f"{page.name}: the table from {record} differs from what "
                        f"`{command} {record}` prints; paste its output anew",
                    )
        self.assertGreater(seen, 0, "no printed tables found")

    def test_no_table_of_figures_is_typed_in(self):
        """A Markdown table with a column of milliseconds stands between the markers."""
        for page in pages():
            text = PRINTED.sub("", page.read_text(encoding="utf-8"))
            headers = [
                line
                for line in text.splitlines()
                if line.startswith("|") and re.search(r"\bms\b", line)
            ]
            with self.subTest(page=page.name):
                self.assertEqual(
                    headers, [], f"{page.name}: a table of figures outside the " "printed blocks"
                )


# The options through which each command of the README writes a file.
WRITES = {
    "bench/run.sh": ("--json", "--plot"),
    "bench/compare": ("--json", "--plot", "--html"),
    "bench/report": ("--html", "--plot"),
    "bench/export": ("--output",),
}

# bench/run.sh's options that take a value: any other word not an option is a DIR.
RUN_VALUED = {
    name for action in cli.parser()._actions if action.nargs != 0 for name in action.option_strings
}


def written(block, cwd):
    """Every path the commands of a sh block write (absolute, a directory's ending in
    /), followed through its cd commands from cwd: files named by an output option, a
    run's work directory in each DIR (the current directory without one), idbench's two
    files, mkdir's directories."""
    paths = []
    for command in re.split(r"&&|\|\||;|\||\n", block):
        words = shlex.split(command, comments=True)
        if not words:
            continue
        name, arguments = words[0], words[1:]
        if name == "cd":
            cwd = (cwd / arguments[0]).resolve()
        elif name == "mkdir":
            paths += [f"{cwd / word}/" for word in arguments if not word.startswith("-")]
        elif name.endswith("/idbench"):
            paths += [cwd / "test-raw.dat", cwd / "test-id.dat"]
        elif name in WRITES:
            dirs = []
            for before, word in zip([None] + arguments, arguments):
                option, _, value = word.partition("=") if word.startswith("--") else ("", "", "")
                if option in WRITES[name] and value:
                    paths.append(cwd / value)
                elif before in WRITES[name]:
                    paths.append(cwd / word)
                elif not word.startswith("-") and before not in RUN_VALUED:
                    dirs.append(cwd / word)
            if name == "bench/run.sh":
                paths += [f"{where / 'idbench-bench.x'}/" for where in dirs or [cwd]]
    return [os.path.normpath(path) + ("/" if str(path).endswith("/") else "") for path in paths]


class ReadmeCommands(unittest.TestCase):
    def test_the_readme_writes_nothing_into_docs_nor_anything_git_keeps(self):
        readme = (ROOT / "README.md").read_text(encoding="utf-8")
        blocks = re.findall(r"```sh\n(.*?)```", readme, re.S)
        paths = [path for block in blocks for path in written(block, ROOT)]
        self.assertIn(str(ROOT / "results" / "disk.json"), paths)  # the commands were read
        for path in paths:
            with self.subTest(path=path):
                self.assertNotIn(ROOT / "docs", [Path(path), *Path(path).parents])
                if ROOT in Path(path).parents:
                    ignored = subprocess.run(
                        ["git", "check-ignore", "-q", path], cwd=ROOT, check=False
                    )
                    if ignored.returncode == 128:
                        self.skipTest("not a git checkout: what git leaves out is unknown")
                    self.assertEqual(ignored.returncode, 0, f"{path} is not left out by git")


if __name__ == "__main__":
    unittest.main()
