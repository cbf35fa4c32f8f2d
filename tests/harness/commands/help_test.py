"""Every command's --help fits a screen: at most 40 lines of at most 80 columns, what
it does in a few lines, one line per option, nothing wrapped (so no path, number or
unit split across lines), and the page and section of the docs with the full story,
which exists (its anchor as GitHub makes it)."""

import os
import re
import subprocess
import unittest

from fixtures import anchors
from harness import ROOT

MOST_LINES = 40
COLUMNS = 80
# Each command as its entry script runs it.
HELPS = (
    ["bench/compare", "--help"],
    ["bench/report", "--help"],
    ["bench/run.sh", "--help"],
    ["bench/export", "--help"],
    ["bench/simulate", "--help"],
    ["bench/platforms", "--help"],
    ["bench/platforms", "measure", "--help"],
    ["bench/platforms", "table", "--help"],
)
STORY = re.compile(r"^The full story: (\S+?)#(\S+)\.$", re.M)


def help_text(argv, columns):
    env = dict(os.environ, COLUMNS=str(columns))
    done = subprocess.run(
        [str(ROOT / argv[0]), *argv[1:]], capture_output=True, text=True, env=env, check=False
    )
    assert done.returncode == 0, done.stderr
    return done.stdout


def screen_problems(text, wide):
    """What keeps a help text from fitting a screen, in words; wide: the same help at
    a width where nothing needs wrapping."""
    lines = text.rstrip("\n").split("\n")
    problems = []
    if len(lines) > MOST_LINES:
        problems.append(f"{len(lines)} lines (at most {MOST_LINES})")
    problems += [f"over {COLUMNS} columns: {line!r}" for line in lines if len(line) > COLUMNS]
    if text != wide:
        problems.append("wrapped at 80 columns (write it to fit)")
    # An option alone on its line has its help below it; a help wrapped goes on deep.
    problems += [
        f"an option alone: {line!r}" for line in lines if re.fullmatch(r"  -\S*( \S+)?", line)
    ]
    problems += [f"a continued line: {line!r}" for line in lines if line.startswith(" " * 8)]
    return problems


class Help(unittest.TestCase):
    def test_every_help_fits_a_screen_and_names_its_full_story(self):
        for argv in HELPS:
            with self.subTest(" ".join(argv)):
                text = help_text(argv, COLUMNS)
                self.assertEqual(screen_problems(text, help_text(argv, 300)), [])
                story = STORY.search(text)
                self.assertIsNotNone(story, "no line names where the full story is")
                page, anchor = story.groups()
                # The page that tells it, not the index of the pages.
                self.assertNotEqual(page, "docs/bench.md", "names the index, not a page")
                self.assertTrue((ROOT / page).is_file(), f"no page {page}")
                self.assertIn(anchor, anchors(ROOT / page), f"{page} has no section #{anchor}")

    def test_what_does_not_fit_is_named(self):
        fits = "usage: x\n\nDoes x.\n\n  --a N  the a\n"
        cases = [
            (fits, fits, []),
            ("x\n" * 40, "x\n" * 40, []),
            ("x\n" * 41, "x\n" * 41, ["41 lines (at most 40)"]),
            ("x" * 81 + "\n", "x" * 81 + "\n", [f"over 80 columns: {'x' * 81!r}"]),
            (
                "docs/batch-\naa.json\n",
                "docs/batch-aa.json\n",
                ["wrapped at 80 columns (write it to fit)"],
            ),
            (
                "  --preset NAME[,NAME]\n",
                "  --preset NAME[,NAME]\n",
                ["an option alone: '  --preset NAME[,NAME]'"],
            ),
            (
                "  --a  x\n          y\n",
                "  --a  x\n          y\n",
                ["a continued line: '          y'"],
            ),
        ]
        for text, wide, expected in cases:
            with self.subTest(text[:20]):
                self.assertEqual(screen_problems(text, wide), expected)


if __name__ == "__main__":
    unittest.main()
