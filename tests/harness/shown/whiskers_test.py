"""Every panel of a chart that shows figures with a spread draws it: read back from the
SVG, each figure of more than one repeat has a whisker from its minimum to its maximum
on the panel's own axis, the durable lines' log axis too."""

import shutil
import tempfile
import unittest
from pathlib import Path

from shown.drawn import Drawn
from harness import ROOT
from harness.shown import chart
from harness.recorded.record import load

# The durable panel's lines, by colour as its key shows them: fdatasync, fsync, O_DSYNC.
METHODS = {"fdatasync": "#1f77b4", "fsync": "#ff7f0e", "dsync": "#2ca02c"}


@unittest.skipUnless(shutil.which("gnuplot"), "gnuplot is not installed (Debian: gnuplot-nox)")
class EveryPanelDrawsItsSpread(unittest.TestCase):
    def draw(self, record):
        directory = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, directory)
        path = directory / "chart.svg"
        chart.draw_plot(record, path)
        return Drawn(path.read_text(encoding="utf-8"))

    def assert_spans(self, spans, whiskers, value, tolerance):
        """Each (minimum, maximum) has a whisker whose ends read it, within tolerance (a
        share of the value)."""
        read = [(round(value(bottom), 2), round(value(top), 2)) for _, top, bottom in whiskers]
        for low, high in spans:
            self.assertTrue(
                any(
                    abs(a - low) <= tolerance * low and abs(b - high) <= tolerance * high
                    for a, b in read
                ),
                f"no whisker from {low} to {high}; drawn: {read}",
            )

    def test_the_durable_panel_draws_each_points_minimum_to_maximum(self):
        # Three repeats on a disk (docs/bench/disk-cost.md): fdatasync after every 1000 lines
        # 2.8 to 5.3 µs a line, a 1.9-fold spread; fsync after each 574 to 791 µs.
        record = load(ROOT / "docs/durable-disk.json")
        drawn = self.draw(record)
        raw_axis, id_axis, durable_axis = drawn.axis_lines()
        value = drawn.y_axis(durable_axis, log=True)
        for method, colour in METHODS.items():
            with self.subTest(method):
                keys = [k for k in record["median"] if k.startswith(f"durable_{method}")]
                whiskers = [w for w in drawn.whiskers(colour) if w[0] > durable_axis]
                self.assertEqual(len(whiskers), len(keys))
                spans = [(record["min"][k], record["max"][k]) for k in keys]
                self.assert_spans(spans, whiskers, value, 0.005)
        self.assert_spans(
            [(2.8, 5.3), (574, 791)],
            drawn.whiskers("#1f77b4") + drawn.whiskers("#ff7f0e"),
            value,
            0.02,
        )
        # The RAW and ID panels' whiskers, black, on their own axes.
        black = drawn.whiskers("black")
        raw = drawn.y_axis(raw_axis)
        self.assert_spans(
            [(record["min"]["raw_limit_ms"], record["max"]["raw_limit_ms"])],
            [w for w in black if w[0] < id_axis],
            raw,
            0.005,
        )
        self.assertEqual(len([w for w in black if id_axis < w[0] < durable_axis]), 3)


if __name__ == "__main__":
    unittest.main()
