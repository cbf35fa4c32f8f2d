"""The tables of figures in the README and under docs/ are printed by the tools from the
records committed under docs/: each is printed again here and must match the text."""

import contextlib
import io
import re
import unittest

from harness import ROOT
from harness.commands import platforms
from harness.commands import simulate
from harness.commands import compare as compare_cli
from harness.commands import report as report_cli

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


if __name__ == "__main__":
    unittest.main()
