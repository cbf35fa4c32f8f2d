"""Tests of harness.shown.chart: the gnuplot chart of a record."""

import functools
import html
import re
import shutil
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree
from pathlib import Path
from unittest import mock

try:
    from fontTools.ttLib import TTFont
except ImportError:  # the label test is skipped, saying why
    TTFont = None

from fixtures import sample_record
from harness import ROOT, BenchError
from harness.shown import chart
from harness.shown import gnuplot as gnuplot_module
from harness.worked_out.verdicts import figure_rows
from harness.recorded.figures.table import DURABLE
from harness.recorded.record import load, upgrade


def comparison_script(names, records, output):
    """The comparison chart's script, given the rows bench/compare works out."""
    return chart.comparison_plot_script(names, records, output, figure_rows(records))


def draw_comparison(names, records, path):
    chart.draw_comparison_plot(names, records, path, figure_rows(records))


@unittest.skipUnless(shutil.which("gnuplot"), "gnuplot is not installed (Debian: gnuplot-nox)")
def with_durable_lines(record, costs):
    """The record with durable lines measured in its one repeat, costs by point (None:
    refused), and its summaries made anew."""
    repeat = record["repeats"][0]
    points = {}
    for key, cost in zip(DURABLE, costs):
        repeat[key] = cost
        points[key] = {"lines": 10, "syncs": 10, "reason": None if cost else "refused"}
    repeat["durable"] = {"seconds": 1.0, "points": points, "reason": None}
    return upgrade(record)


class DurablePanel(unittest.TestCase):
    def test_a_line_per_sync_method_on_log_axes_with_the_flushed_line_across(self):
        costs = [None, 31.5, 3.5, 0.9, 0.6, 300, 33, 3.6, 1.0, 0.6, 280]
        record = with_durable_lines(sample_record(), costs)
        script = chart.plot_script(record, "out.svg")
        self.assertIn("set multiplot layout 1,3", script)
        self.assertIn("set logscale xy", script)
        # fdatasync's refused point is left out of its line; O_DSYNC is a point at one.
        # Each point its median, minimum and maximum: of one repeat, all alike.
        self.assertIn(
            "$fdatasync << EOD\n10 31.5 31.5 31.5\n100 3.5 3.5 3.5\n1000 0.9 0.9 0.9\n"
            "10000 0.6 0.6 0.6\nEOD",
            script,
        )
        self.assertIn("$dsync << EOD\n1 280 280 280\nEOD", script)
        self.assertNotIn("with vectors", script.split("Durable lines")[1])
        self.assertIn(
            "0.33 with lines dt 2 lw 2 lc rgb '#444444' title 'ID run, a flushed line", script
        )
        self.assertIn("0.165 with lines dt 3", script)  # the ID write limit, 165 ns
        self.assertIn("set yrange [0.0825:600]", script)
        with tempfile.TemporaryDirectory() as directory:
            path = Path(directory) / "chart.svg"
            chart.draw_plot(record, path)
            self.assertIsNone(chart.rendering_problem(path))
            text = path.read_text()
        for shown in ("fdatasync", "O_DSYNC", "ID run, a flushed line, 0.3 µs", "10000"):
            self.assertIn(html.escape(shown, quote=False), text)
        # Without durable lines: the two panels alone.
        plain = chart.plot_script(upgrade(sample_record()), "out.svg")
        self.assertIn("set multiplot layout 1,2", plain)
        self.assertNotIn("logscale", plain)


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
        # The highest whisker, 2400 ms, with its two lines of label above it, stays inside
        # the frame.
        self.assertIn("set yrange [0:3000]", script)
        for tics in ("set xtics nomirror", "set ytics nomirror", "set border 3"):
            self.assertIn(tics, script)

        single = chart.plot_script(sample_record(), "chart.svg")
        self.assertNotIn("with vectors", single)
        self.assertIn(", 1 repeat\\n", single)
        self.assertIn("set yrange [0:2000]", single)  # 1600 ms and room above it

    def test_records_side_by_side(self):
        first = sample_record()["repeats"][0]
        a = sample_record([first, dict(first, id_ms=36000)])
        b = sample_record([dict(first, id_ms=30000), dict(first, id_ms=31000, raw_ms=1800)])
        script = comparison_script(["release", "libcxx"], [a, b], "c.svg")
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
        single = comparison_script(["a", "b"], [sample_record(), sample_record()], "c")
        self.assertNotIn("with vectors", single)
        self.assertIn(", 1 repeat each\\n", single)

    def test_a_comparison_chart_renders(self):
        directory = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, directory)
        path = directory / "c.svg"
        synced = sample_record()
        for part in ("median", "min", "max"):
            synced[part]["raw_until_on_disk_ms"] = 2000
        draw_comparison(["it's", "b"], [sample_record(), synced], path)
        text = path.read_text(encoding="utf-8")
        ElementTree.fromstring(text)
        self.assertIn("until on disk", text)
        self.assertIn("A: it's", text)
        self.assertIsNone(chart.rendering_problem(path))

    def test_a_batch_run_until_clear_has_its_id_run_round_by_round(self):
        directory = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, directory)
        records = [load(ROOT / f"docs/until-clear-aa-{n}.json") for n in (1, 2)]
        script = comparison_script(["A", "B"], records, "c.svg")
        self.assertIn("set multiplot layout 1,3", script)
        self.assertIn("set terminal svg size 1650,", script)
        # Rounds 5 to 13, the looks (5, 7, 9, 13 of 13) filled; the band of ±5 %.
        self.assertIn("first 0.9500 to graph 1, first 1.0500", script)
        # Why it stopped and the verdict of its last round, in the answer's words.
        self.assertIn(
            "stopped at 13, its budget spent: B 1.01× no clear difference (0.95–1.07)", script
        )
        data = script.split("$narrowing << EOD\n")[1].split("\nEOD")[0].splitlines()
        self.assertEqual([line.split()[1] for line in data], [f"{n}.00" for n in range(5, 14)])
        self.assertEqual([line.split()[-1] for line in data], list("101010001"))
        # The same records without a batch run until clear: the two panels alone.
        plain = [dict(r, batch=dict(r["batch"], until_clear=None)) for r in records]
        self.assertIn("set multiplot layout 1,2", comparison_script(["A", "B"], plain, "c"))
        self.assertNotIn("$narrowing", comparison_script(["A", "B"], plain, "c"))
        for name, draw in (
            ("comparison", lambda path: draw_comparison(["A", "B"], records, path)),
            ("alone", lambda path: chart.draw_narrowing_plot(records, path)),
        ):
            with self.subTest(name):
                path = directory / f"{name}.svg"
                draw(path)
                ElementTree.fromstring(path.read_text(encoding="utf-8"))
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
        self.assertIn('3 2200.0 "2200 ms" "3116 MB/s" 2400.0', script)
        plain = chart.plot_script(sample_record(), "chart.svg")
        self.assertNotIn("until on disk", plain)
        self.assertNotIn("--sync", plain)


# gnuplot's SVG text: a group placed by translate (and maybe rotated) holding a text.
PLACED = re.compile(
    r'<g transform="translate\(([-\d.]+),([-\d.]+)\)( rotate\(270\))?"[^>]*'
    r'font-size="([\d.]+)"[^>]*text-anchor="(start|middle|end)"\s*>\s*<text>(.*?)</text>',
    re.S,
)
# The font that librsvg draws gnuplot's 'sans' in here (fc-match sans).
SANS = Path("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf")


@functools.lru_cache(maxsize=None)
def advances():
    """Each character's advance in DejaVu Sans, as a share of the font size."""
    font = TTFont(SANS)
    per_em = font["head"].unitsPerEm
    widths = font["hmtx"].metrics
    return {code: widths[glyph][0] / per_em for code, glyph in font.getBestCmap().items()}


def text_width(text, size):
    known = advances()
    return sum(known.get(ord(c), known[ord("W")]) for c in text) * size


def label_boxes(svg):
    """Each text of a gnuplot SVG with the box it covers: (text, left, top, right,
    bottom), from its position, anchor, font size and the font's advances."""
    boxes = []
    for x, y, rotated, size, anchor, text in PLACED.findall(svg):
        x, y, size = float(x), float(y), float(size)
        text = html.unescape(re.sub("<[^>]+>", "", text)).strip()
        if not text:
            continue
        length = text_width(text, size)
        start = {"start": 0, "middle": -length / 2, "end": -length}[anchor]
        if rotated:
            boxes.append((text, x - 0.8 * size, y - start - length, x + 0.2 * size, y - start))
        else:
            boxes.append((text, x + start, y - 0.8 * size, x + start + length, y + 0.2 * size))
    return boxes


def overlaps(svg):
    """The pairs of texts whose boxes intersect, and the texts that leave the canvas."""
    width, height = (float(v) for v in re.search(r'viewBox="0 0 ([\d.]+) ([\d.]+)"', svg).groups())
    boxes = label_boxes(svg)
    found = [
        (a[0], b[0])
        for i, a in enumerate(boxes)
        for b in boxes[i + 1 :]
        if a[1] < b[3] and b[1] < a[3] and a[2] < b[4] and b[2] < a[4]
    ]
    found += [
        (a[0], "the canvas") for a in boxes if a[1] < 0 or a[2] < 0 or a[3] > width or a[4] > height
    ]
    return found


@unittest.skipUnless(shutil.which("gnuplot"), "gnuplot is not installed")
@unittest.skipUnless(TTFont and SANS.is_file(), "needs python3-fonttools and fonts-dejavu-core")
class Truthful(unittest.TestCase):
    """What the charts show, as drawn: no label on another, every figure visible."""

    def setUp(self):
        self.dir = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.dir)

    def drawn(self, draw, *args):
        path = self.dir / "chart.svg"
        draw(*args, path)
        return path.read_text(encoding="utf-8")

    def test_no_label_runs_into_another_worst_case_the_disk_sink_with_sync(self):
        # The committed disk record: four RAW bars of about the same height, with syncs.
        disk = load(ROOT / "docs" / "bench-disk.json")
        self.assertTrue(disk["context"]["sync"])
        batch = [load(ROOT / "docs" / f"batch-builds-{n}.json") for n in (1, 2)]
        long_names = ["release in /a/long/directory/of/its/own", "libcxx in /another/one/far/away"]
        cases = {
            "disk sink, --sync": (chart.draw_plot, disk),
            "null sink": (chart.draw_plot, load(ROOT / "docs" / "bench-null.json")),
            "a batch": (draw_comparison, ["release", "libcxx"], batch),
            "a batch of long names, synced": (
                draw_comparison,
                long_names,
                [disk, dict(disk, context=dict(disk["context"], host="another host"))],
            ),
        }
        every = [load(path) for path in sorted((ROOT / "docs").glob("b*-*.json"))]
        cases["every committed record"] = (
            draw_comparison,
            [f"docs/a-record-of-a-long-name-{n}.json" for n in range(len(every))],
            every,
        )
        for name, (draw, *args) in cases.items():
            with self.subTest(name):
                svg = self.drawn(draw, *args)
                self.assertGreater(len(label_boxes(svg)), 20)
                self.assertEqual(overlaps(svg), [])

    def test_each_change_stands_above_its_bar_with_its_interval(self):
        batch = [load(ROOT / "docs" / f"batch-builds-{n}.json") for n in (1, 2)]
        svg = self.drawn(draw_comparison, ["release", "libcxx"], batch)
        texts = [html.unescape(t) for t in re.findall(r"<text[^>]*>([^<]*)</text>", svg)]
        # The ID run with libc++: the bar's median ÷ A's, and the change the verdict
        # weighs (the pairs' geometric mean) with its interval, as the table gives them.
        self.assertIn("÷A 1.45", texts)
        self.assertIn("Δ 1.47×", texts)
        self.assertIn("(1.34–1.62)", texts)
        # The RAW run: its bar higher, and so said, though the paired change is not clear.
        self.assertIn("÷A 1.11", texts)
        self.assertEqual(len([t for t in texts if re.fullmatch(r"Δ \d\.\d\d×", t)]), 5)
        self.assertEqual(len([t for t in texts if re.fullmatch(r"÷A \d\.\d\d", t)]), 5)
        self.assertIn("above a bar: ÷A its median ÷ A's; Δ the change the verdict weighs", svg)
        # Three records: the bars are too narrow for the text, which the table gives.
        three = self.drawn(draw_comparison, ["a", "b", "c"], batch + batch[:1])
        self.assertNotIn("1.47×", three)
        self.assertNotIn("above a bar", three)
        # One repeat each: no interval, and nothing above the bars.
        single = [sample_record(), sample_record()]
        one = self.drawn(draw_comparison, ["a", "b"], single)
        self.assertNotIn("×", one)

    def test_the_committed_charts_have_no_label_on_another(self):
        for path in sorted((ROOT / "docs").glob("*.svg")):
            with self.subTest(path.name):
                self.assertEqual(overlaps(path.read_text(encoding="utf-8")), [])

    def test_an_idbench_below_a_limit_is_shown_as_measured_not_stacked(self):
        first = dict(sample_record()["repeats"][0], id_ms=62600, id_lookup_limit_ms=69000)
        svg = self.drawn(chart.draw_plot, sample_record([first]))
        # Each figure a bar of its own, with its value, and a note that says why.
        for text in ("626 ns", "690 ns", "165 ns", "ID lookup limit", "ID write limit"):
            self.assertIn(f">{text}</text>", svg)
        self.assertIn("not stacked: idbench, 626 ns, is below the ID lookup limit, 690 ns", svg)
        self.assertNotIn("+ the stream", svg)
        # Just above the limit, the bar is stacked again.
        first["id_ms"] = 69000
        svg = self.drawn(chart.draw_plot, sample_record([first]))
        self.assertIn("+ the stream: idbench, 690 ns", svg)
        self.assertNotIn("not stacked", svg)
        # A lookup limit below the write limit is said so.
        first.update(id_ms=33000, id_lookup_limit_ms=16400)
        svg = self.drawn(chart.draw_plot, sample_record([first]))
        self.assertIn(
            "not stacked: ID lookup limit, 164 ns, is below the ID write limit, 165 ns", svg
        )

    def test_both_charts_show_raw_left_of_id_with_one_legend_and_no_ticks_on_x(self):
        single = self.drawn(chart.draw_plot, sample_record())
        batch = [load(ROOT / "docs" / f"batch-builds-{n}.json") for n in (1, 2)]
        both = self.drawn(draw_comparison, ["release", "libcxx"], batch)
        for svg, raw, id_ in (
            (single, "RAW run: the whole run", "ID run: the time per line"),
            (both, ">RAW run<", ">ID run<"),
        ):
            self.assertLess(svg.index(raw), svg.index(id_))
        self.assertEqual(both.count(">A: release</text>"), 1)
        self.assertEqual(both.count(">B: libcxx</text>"), 1)
        for script in (
            chart.plot_script(sample_record(), "c.svg"),
            comparison_script(["a", "b"], batch, "c.svg"),
        ):
            self.assertIn("set xtics nomirror scale 0", script)

    def test_the_comparison_title_says_when_how_often_and_what_differs(self):
        batch = [load(ROOT / "docs" / f"batch-builds-{n}.json") for n in (1, 2)]
        script = comparison_script(["release", "libcxx"], batch, "c.svg")
        # The batch ran from 18:05:51 to its last repeat's end, 18:25:54 + 2.2 min.
        self.assertIn("2026-12-20 18:05–18:28 UTC, median of 5 repeats each", script)
        self.assertIn(
            "differs: preset A release / B libcxx; compiler A GCC 12.2.0 / B Clang", script
        )
        self.assertNotIn("binary", script)  # another build is another binary
        aa = [load(ROOT / "docs" / f"batch-aa-{n}.json") for n in (1, 2)]
        script = comparison_script(["release", "release"], aa, "c.svg")
        self.assertIn("the setups are alike (the same binary on the same machine)", script)
        apart = comparison_script(
            ["a", "b"], [load(ROOT / "docs" / "bench-null.json"), aa[0]], "c.svg"
        )
        self.assertIn("2026-12-20 13:34–17:45 UTC, median of 5 repeats each", apart)

    def test_a_chart_not_written_whole_leaves_the_old_one(self):
        old = self.dir / "old.svg"
        old.write_text("<svg>the old chart</svg>\n")
        cases = {
            "an empty file": "",
            "a file cut short": "<svg><g>",
            "a file that is no SVG": "<svg></g></svg>",
        }
        for name, written in cases.items():
            with self.subTest(name):

                def gnuplot(command, input, **kwargs):
                    output = re.search(r"set output '([^']+)'", input).group(1)
                    Path(output).write_text(written)
                    return subprocess.CompletedProcess(command, 0, "", "")

                with mock.patch.object(gnuplot_module.subprocess, "run", side_effect=gnuplot):
                    with self.assertRaises(BenchError) as failed:
                        chart.draw_plot(sample_record(), old)
                self.assertIn(f"so {old} was left as it was", str(failed.exception))
                self.assertEqual(old.read_text(), "<svg>the old chart</svg>\n")
                self.assertEqual(sorted(p.name for p in self.dir.iterdir()), ["old.svg"])
        self.assertIsNone(chart.incomplete_svg(ROOT / "docs" / "bench-null.svg"))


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
