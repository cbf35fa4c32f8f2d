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
        for part in ("ns per line", "elapsed time (ms)", "null sink",
                     "Some CPU_with_underscores @ 2.0GHz", "bare write call: ID write limit, 165 ns",
                     "lookup and formatting: ID lookup limit, 270 ns", "the stream: idbench, 330 ns",
                     "RAW limit", "900 ms", "1600 ms"):
            self.assertIn(part, text)
        self.assertEqual(sorted(p.name for p in directory.iterdir()), ["chart.svg"])


if __name__ == "__main__":
    unittest.main()
