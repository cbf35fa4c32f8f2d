"""The chart of a batch run until clear, read back from its SVG as a reader sees it: the
verdict it states for the last round is the one its drawn interval and change show
against the line of no change and the band of the minimum change, by the rule written
under it, which is the comparison's own; and its numbers are the answer's."""

import math
import re
import shutil
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree
from pathlib import Path

from shown.drawn import SVG, Drawn
from worked_out.narrowing_test import batch
from harness.basics.sequential import until_clear_block
from harness.shown import chart
from harness.shown.comparison.printed import comparison
from harness.worked_out.verdicts import figure_rows
from harness.shown.html.charts import narrowing_chart

# Five standard scores of sample standard deviation 1, so that ratios made from them have
# the geometric mean and the scatter asked for.
SCORES = (-1.265, -0.632, 0, 0.632, 1.265)
# B's colour (the second of the setups'), the shading of the band and the rule as the
# comparison's note and docs/bench/comparing.md give it.
B_COLOUR = "#ff7f0e"
BAND = "#d9ead3"
RULE = (
    "slower or faster: the interval beyond no change and the change at least the minimum "
    "change (5%); alike: the whole interval within it"
)


def scattered(centre, scatter, scores=SCORES):
    """B's ID run against A's, round by round: geometric mean centre, the logarithms'
    standard deviation scatter."""
    return [round(math.exp(math.log(centre) + scatter * score), 3) for score in scores]


# Each case: B's ratios, its budget, rounds and why it stopped, and the verdict the
# comparison gives (its change and interval as printed).
CASES = [
    # A change of at least 5 % whose interval reaches into the band: slower all the same.
    ("slower", scattered(1.23, 0.159), (5, 5, "clear"), "1.23× slower (1.01–1.50)"),
    ("faster", [round(1 / r, 3) for r in scattered(1.23, 0.159)], (5, 5, "clear"), None),
    (
        "alike",
        scattered(1.0, 0.015, SCORES + (-0.3, 0.3, 0)),
        (8, 8, "clear"),
        "1.00× alike within ±5% (0.99–1.01)",
    ),
    ("unclear", scattered(1.02, 0.2), (5, 5, "budget"), "1.02× no clear difference (0.80–1.31)"),
    ("small", scattered(1.035, 0.018), (5, 5, "budget"), "1.04× slower, below the minimum"),
]
STATED = re.compile(
    r"stopped at (\d+), [^:]+: B (\d+\.\d\d)× (.+) \((\d+\.\d\d)–(\d+\.\d\d)\)(;|$)"
)


def drawn_verdict(whisker, point, band, no_change):
    """The verdict the drawing shows, by the rule under the panel, in page heights (y
    grows down): slower or faster when the whole whisker is beyond the line of no change
    and the point at least at the band's edge; alike when the whole whisker is within the
    band; a change below the minimum when beyond the line alone; else none clear."""
    _, top, bottom = whisker
    _, y = point
    _, _, band_top, band_bottom = band
    if bottom < no_change and y <= band_top:
        return "slower"
    if top > no_change and y >= band_bottom:
        return "faster"
    if band_top < top and bottom < band_bottom:
        return "alike within ±5%"
    if bottom < no_change:
        return "slower, below the minimum"
    if top > no_change:
        return "faster, below the minimum"
    return "no clear difference"


@unittest.skipUnless(shutil.which("gnuplot"), "gnuplot is not installed (Debian: gnuplot-nox)")
class StatedAgainstDrawn(unittest.TestCase):
    def read_panel(self, drawn):
        """The panel's stated verdict of B, its band, line of no change, B's last
        whisker and point, and its y axis."""
        texts = drawn.texts()
        stated = [STATED.search(text) for _, _, text in texts]
        stated = [found for found in stated if found]
        self.assertEqual(
            len(stated),
            1,
            "the panel states no verdict of B in the answer's words, only: "
            + " | ".join(text for _, _, text in texts if "stopped" in text),
        )
        band = drawn.band(BAND)
        self.assertIsNotNone(band, "no band of the minimum change")
        left, right, _, _ = band
        lines = drawn.dashed_lines_across(left, right)
        self.assertEqual(len(lines), 1, "no one dashed line of no change across the panel")
        whiskers = [w for w in drawn.whiskers(B_COLOUR) if left < w[0] < right]
        points = [p for p in drawn.points(B_COLOUR) if left < p[0] < right]
        return stated[0], band, lines[0], whiskers[-1], points[-1], drawn.y_axis(left), texts

    def test_the_stated_verdict_is_what_the_drawn_interval_shows(self):
        directory = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, directory)
        for name, ratios, block, printed in CASES:
            records = batch(ratios, until_clear_block(*block))
            rows = figure_rows(records)
            answer = "\n".join(comparison(["a.json", "b.json"], records, rows=rows))
            for way, draw in (
                (
                    "comparison",
                    lambda path: chart.draw_comparison_plot(["a", "b"], records, path, rows),
                ),
                ("alone", lambda path: chart.draw_narrowing_plot(records, path)),
            ):
                with self.subTest(name, chart=way):
                    path = directory / f"{name}-{way}.svg"
                    draw(path)
                    drawn = Drawn(path.read_text(encoding="utf-8"))
                    stated, band, no_change, whisker, point, value, texts = self.read_panel(drawn)
                    rounds, ratio, words, low, high = stated.groups()[:5]
                    self.assertEqual(int(rounds), block[1])
                    # The answer's own words and numbers, and those of the cases above.
                    self.assertIn(f"ID run {ratio}× {words} ({low}–{high})", answer)
                    # The drawn whisker and point are the stated interval and change, read
                    # on the axis to within what two decimals round away; the band is the
                    # minimum change's, the dashed line no change.
                    for y, shown in ((whisker[2], low), (whisker[1], high), (point[1], ratio)):
                        self.assertAlmostEqual(value(y), float(shown), delta=0.0051)
                    self.assertAlmostEqual(value(band[2]), 1.05, delta=0.001)
                    self.assertAlmostEqual(value(band[3]), 0.95, delta=0.001)
                    self.assertAlmostEqual(value(no_change), 1.0, delta=0.001)
                    self.assertEqual(drawn_verdict(whisker, point, band, no_change), words)
                    if printed:
                        self.assertIn(printed, stated.group(0))
                    # What the drawing is read by is written on it, and named.
                    written = " ".join(text for _, _, text in texts)
                    self.assertIn(RULE, written)
                    self.assertIn("no change, 1.00", written)
                    self.assertIn("the minimum change, ±5%", written)
            # The rule is the comparison's note's, word for word.
            self.assertIn(RULE[0].upper() + RULE[1:], answer)

    def test_a_whisker_into_the_band_is_slower_and_the_rule_never_says_clearing_it(self):
        # The case of a change called slower whose interval's low end lies within the band:
        # beyond no change, the change itself beyond the minimum.
        directory = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, directory)
        records = batch(CASES[0][1], until_clear_block(*CASES[0][2]))
        path = directory / "slower.svg"
        chart.draw_narrowing_plot(records, path)
        drawn = Drawn(path.read_text(encoding="utf-8"))
        _, band, no_change, whisker, point, _, texts = self.read_panel(drawn)
        self.assertTrue(band[2] < whisker[2] < no_change, "the low end between band and line")
        self.assertLess(point[1], band[2])
        self.assertFalse(any("clear" in t and "band" in t for _, _, t in texts))

    def test_the_pages_text_alternative_says_what_the_panel_says(self):
        records = batch(CASES[0][1], until_clear_block(*CASES[0][2]))
        svg = narrowing_chart(records, None, "n")
        description = ElementTree.fromstring(svg).find(f"{SVG}desc")
        self.assertIsNotNone(description, "the page's chart has no text alternative")
        text = description.text
        self.assertIn(RULE, text)
        self.assertIn("against no change (1.00) and the minimum change (±5%)", text)
        self.assertIn("At the last round: B 1.23× slower (1.01–1.50).", text)


if __name__ == "__main__":
    unittest.main()
