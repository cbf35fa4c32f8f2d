"""Tests of harness.chart: the gnuplot chart of a record."""

import shutil
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree
from pathlib import Path

from fixtures import sample_record
from harness import ROOT, chart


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
        self.assertEqual(script.count("with vectors heads"), 2)
        self.assertNotIn("pointsize 0", script)
        self.assertIn("1 1700 1600 2400", script)
        self.assertIn("0.12 330 330 360", script)  # median 33000 ms of 100M lines
        # The highest whisker, 2400 ms, with its label above it, stays inside the frame.
        self.assertIn("set yrange [0:2880]", script)
        for tics in ("set xtics nomirror", "set ytics nomirror", "set border 3"):
            self.assertIn(tics, script)

        single = chart.plot_script(sample_record(), "chart.svg")
        self.assertNotIn("with vectors", single)
        self.assertIn(", 1 repeat:", single)
        self.assertIn("set yrange [0:1920]", single)  # 1600 ms and room above it

    def test_records_side_by_side(self):
        first = sample_record()["repeats"][0]
        a = sample_record([first, dict(first, id_ms=36000)])
        b = sample_record([dict(first, id_ms=30000), dict(first, id_ms=31000, raw_ms=1800)])
        script = chart.comparison_plot_script(["release", "libcxx"], [a, b], "c.svg")
        # Each figure a pair of bars, A left of B, each with its min–max whisker.
        self.assertIn("'A: release'", script)
        self.assertIn("'B: libcxx'", script)
        self.assertIn("1.8000 34500.0 33000 36000", script)  # A's idbench ID bar
        self.assertIn("2.2000 30500.0 30000 31000", script)  # B's, beside it
        self.assertIn("1.2000 1700.0 1600 1800", script)  # B's idbench RAW bar
        self.assertEqual(script.count("with vectors heads"), 4)
        # Nothing measured --sync: no until-on-disk bars.
        self.assertNotIn("until on disk", script)
        self.assertIn("set yrange [0:41400]", script)  # 36000 ms and room above it
        single = chart.comparison_plot_script(["a", "b"], [sample_record(), sample_record()], "c")
        self.assertNotIn("with vectors", single)
        self.assertIn(", 1 repeat:", single)

    def test_a_comparison_chart_renders(self):
        directory = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, directory)
        path = directory / "c.svg"
        synced = sample_record()
        for part in ("median", "min", "max"):
            synced[part]["raw_until_on_disk_ms"] = 2000
        chart.draw_comparison_plot(["it's", "b"], [sample_record(), synced], path)
        text = path.read_text(encoding="utf-8")
        ElementTree.fromstring(text)
        self.assertIn("until on disk", text)
        self.assertIn("A: it's", text)
        self.assertIsNone(chart.rendering_problem(path))

    def test_with_sync_the_until_on_disk_bars_and_the_title_say_so(self):
        first = dict(
            sample_record()["repeats"][0],
            raw_sync_ms=400.0,
            id_sync_ms=20.0,
            raw_limit_sync_ms=100.0,
        )
        record = sample_record([first, dict(first, raw_ms=1800, raw_sync_ms=600.0)], sink="disk")
        record["context"].update(sync=True, preset="libcxx")
        script = chart.plot_script(record, "chart.svg")
        self.assertIn("idbench, disk sink, --sync, ", script)
        self.assertIn("preset libcxx", script)
        self.assertIn('"RAW limit,\\nuntil on disk" 2, "idbench,\\nuntil on disk" 3', script)
        self.assertIn('3 2200.0 "2200 ms, 3116 MB/s" 2400.0', script)
        plain = chart.plot_script(sample_record(), "chart.svg")
        self.assertNotIn("until on disk", plain)
        self.assertNotIn("--sync", plain)


@unittest.skipUnless(shutil.which("rsvg-convert"), "rsvg-convert is not installed")
class Renders(unittest.TestCase):
    """Every chart opens anywhere: librsvg refuses a file that a browser might show."""

    @unittest.skipUnless(shutil.which("gnuplot"), "gnuplot is not installed")
    def test_charts_drawn_now_render(self):
        directory = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, directory)
        first = dict(sample_record()["repeats"][0], raw_sync_ms=4.0, raw_limit_sync_ms=1.0)
        cases = {
            "one repeat": sample_record(),
            "repeats with syncs": sample_record([first, dict(first, raw_ms=1800)], sink="disk"),
        }
        for name, record in cases.items():
            with self.subTest(name):
                path = directory / "chart.svg"
                chart.draw_plot(record, path)
                self.assertIsNone(chart.rendering_problem(path))

    def test_the_committed_charts_render(self):
        charts = sorted((ROOT / "docs").glob("*.svg"))
        self.assertTrue(charts)
        for path in charts:
            with self.subTest(path.name):
                self.assertIsNone(chart.rendering_problem(path))


if __name__ == "__main__":
    unittest.main()
