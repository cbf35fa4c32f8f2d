"""Tests of harness.chart: the gnuplot chart of a record."""

import shutil
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree
from pathlib import Path

from fixtures import sample_record
from harness import chart


@unittest.skipUnless(shutil.which("gnuplot"), "gnuplot is not installed (Debian: gnuplot-nox)")
class Plot(unittest.TestCase):
    def test_the_chart_is_well_formed_svg_with_its_parts(self):
        directory = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, directory)
        record = sample_record()
        record["context"]["cpu_model"] = "Some CPU_with_underscores @ 2.0GHz"
        path = directory / "chart.svg"
        chart.draw_plot(record, path)
        text = path.read_text(encoding="utf-8")
        ElementTree.fromstring(text)  # well-formed XML
        for part in (
            "ns per line",
            "elapsed time (ms)",
            "null sink",
            "Some CPU_with_underscores @ 2.0GHz",
            "bare write call: ID write limit, 165 ns",
            "lookup and formatting: ID lookup limit, 270 ns",
            "the stream: idbench, 330 ns",
            "RAW limit",
            "900 ms",
            "1600 ms",
        ):
            self.assertIn(part, text)
        self.assertEqual(sorted(p.name for p in directory.iterdir()), ["chart.svg"])

    def test_with_repeats_every_bar_has_whiskers_and_room_for_its_label(self):
        first = sample_record()["repeats"][0]
        repeats = [first, dict(first, raw_ms=2400, id_ms=36000), dict(first, raw_ms=1700)]
        record = sample_record(repeats)
        record["context"]["date"] = "2026-12-20T06:07:56Z"
        script = chart.plot_script(record, "chart.svg")
        self.assertIn("2026-12-20T06:07:56Z, median of 3 repeats", script)
        # min–max whiskers: the RAW bars, and each level of the ID bar in ns per line.
        self.assertEqual(script.count("with yerrorbars"), 2)
        self.assertIn("1 1700 1600 2400", script)
        self.assertIn("0.12 330 330 360", script)  # median 33000 ms of 100M lines
        # The highest whisker, 2400 ms, with its label above it, stays inside the frame.
        self.assertIn("set yrange [0:2880]", script)
        for tics in ("set xtics nomirror", "set ytics nomirror", "set border 3"):
            self.assertIn(tics, script)

        single = chart.plot_script(sample_record(), "chart.svg")
        self.assertNotIn("yerrorbars", single)
        self.assertIn(", 1 repeat:", single)
        self.assertIn("set yrange [0:1920]", single)  # 1600 ms and room above it


if __name__ == "__main__":
    unittest.main()
