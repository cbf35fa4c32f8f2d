"""The HTML page as a file: the text report's cells, inline charts whose ids do not
collide, every string from a record escaped, the records embedded as inert data and
read back, a policy that allows no script, the committed pages up to date, and bad
input refused with nothing left behind. How Chromium shows it: browser_test.py."""

import base64
import contextlib
import hashlib
import html.parser
import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path
from unittest import mock

from fixtures import (
    HOSTILE_HOST,
    HOSTILE_SETUP,
    HOSTILE_WARNING,
    hostile_records,
    printed_tables,
    run_main,
    sample_record,
)
from harness import ROOT, BenchError
from harness.shown.html import page as page_html
from harness.shown.html import charts as html_charts
from harness.shown.html import records as html_records
from harness.commands import compare as compare_cli
from harness.commands import report as report_cli
from harness.commands.committed_docs import DRAWN, STAMP, drawn_anew, records
from harness.recorded.record import RECORD_VERSION, load, record_json
from harness.shown.report import headline_line

# The committed pages and the records each is made of, with the fixed version stamp.
COMMITTED = {path: records(command) for path, command in DRAWN.items() if path.endswith(".html")}
NEEDS_GNUPLOT = unittest.skipUnless(shutil.which("gnuplot"), "gnuplot is missing")


class Parsed(html.parser.HTMLParser):
    """A page's printed tables' cells (and those of the tables of every figure and
    every repeat), its style, its policy, the ids of each chart and
    what refers to them, and every attribute that loads something."""

    def __init__(self, text):
        super().__init__(convert_charrefs=True)
        self.tables, self.style, self.policy, self.loads = [], "", None, []
        self.charts, self.scripts, self.shown = [], [], {}
        self._cell = self._in = None
        self.feed(text)

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag == "table":
            self._rows = None
            if "data-printed" in attrs:
                self._rows = []
                self.tables.append(self._rows)
            elif "data-shows" in attrs:
                self._rows = []
                self.shown.setdefault(attrs["data-shows"], []).append(self._rows)
            self._in = "table" if self._rows is not None else None
        elif tag == "tr" and self._in == "table":
            self._rows.append([])
        elif tag in ("th", "td") and self._in == "table":
            self._cell = ""
        if tag in ("style", "script"):
            self._in = tag
            self.scripts += [attrs] if tag == "script" else []
        if tag == "svg":
            self.charts.append({"ids": set(), "refs": set()})
        if self.charts and "id" in attrs and tag != "section":
            self.charts[-1]["ids"].add(attrs["id"])
        for name, value in attrs.items():
            if name in ("href", "xlink:href") and value.startswith("#"):
                (self.charts[-1]["refs"] if self.charts else set()).add(value[1:])
            elif name in ("src", "href", "xlink:href", "srcset", "action", "poster"):
                self.loads.append(value)
            if value and "url(" in value:
                self.charts[-1]["refs"].update(re.findall(r"url\(#([^)]+)\)", value))
        if tag == "meta" and attrs.get("http-equiv") == "Content-Security-Policy":
            self.policy = attrs["content"]

    def handle_endtag(self, tag):
        if tag in ("th", "td") and self._cell is not None:
            self._rows[-1].append(self._cell)
            self._cell = None
        if tag in ("table", "style", "script"):
            self._in = None

    def handle_data(self, data):
        if self._cell is not None:
            self._cell += data
        elif self._in == "style":
            self.style += data


def made(names, *options):
    """The page of the records, made by bench/report --html from the root; its text."""
    with tempfile.TemporaryDirectory() as directory, contextlib.chdir(ROOT):
        path = Path(directory) / "page.html"
        status, _, err = run_main(report_cli.main, ["--html", str(path), *options, *names])
        assert status == 0, err
        return path.read_text(encoding="utf-8")


@NEEDS_GNUPLOT
class Page(unittest.TestCase):
    def test_the_tables_are_the_text_reports_cells(self):
        for names in (["docs/bench-null.json"], COMMITTED["docs/batch-builds.html"]):
            with self.subTest(names=names), contextlib.chdir(ROOT):
                self.assertEqual(Parsed(made(names)).tables, printed_tables(names))

    def test_each_headline_once(self):
        # One record: its headline is the page's answer; several: each in its section.
        for names in (["docs/bench-null.json"], COMMITTED["docs/batch-builds.html"]):
            with self.subTest(names=names), contextlib.chdir(ROOT):
                text = made(names)
                for name in names:
                    headline = page_html.escape(headline_line(load(name)))
                    self.assertTrue(headline.startswith("Headline: test-id.dat is "))
                    self.assertEqual(text.count(headline), 1)

    def test_every_figure_and_every_repeat_as_the_record_holds_them(self):
        shown = Parsed(made(["docs/bench-null.json"])).shown
        (figures,), (repeats,) = shown["figures"], shown["repeats"]
        self.assertEqual(
            figures[0], ["figure", "key", "median", "minimum–maximum", "repeats", "unit", "better"]
        )
        self.assertEqual(len(figures), 1 + 10)  # no --sync: 10 of the 16 figures
        self.assertIn(["RAW ms", "raw_ms", "2565", "2123–3545", "5", "ms", "lower"], figures)
        self.assertIn(
            ["peak memory MiB", "peak_rss_kib", "39.2", "39.1–39.3", "5", "MiB", "lower"], figures
        )
        self.assertIn(
            [
                "ID ÷ ID write limit",
                "id_vs_id_write_limit",
                "1.59",
                "1.42–1.64",
                "5",
                "ratio",
                "lower",
            ],
            figures,
        )
        self.assertEqual(repeats[0], ["figure"] + [f"repeat {n}" for n in range(1, 6)])
        self.assertIn(["RAW ms", "3241", "3545", "2123", "2223", "2565"], repeats)
        self.assertIn(["RAW ÷ RAW limit", "2.17", "2.39", "1.80", "1.78", "2.05"], repeats)
        self.assertEqual(repeats[-1][0], "order")

    def test_each_chart_keeps_its_ids_to_itself(self):
        parsed = Parsed(made(COMMITTED["docs/batch-builds.html"]))
        self.assertEqual(len(parsed.charts), 3)
        every = [chart["ids"] for chart in parsed.charts]
        for index, chart in enumerate(parsed.charts):
            with self.subTest(chart=index):
                self.assertTrue(any(i.endswith("-gpPt0") for i in chart["ids"]), chart["ids"])
                self.assertLessEqual(chart["refs"], chart["ids"], "a reference leaves its chart")
                self.assertTrue(chart["refs"], "no reference rewritten")
                for other in every[:index] + every[index + 1 :]:
                    self.assertEqual(chart["ids"] & other, set())

    def test_nothing_loads_and_only_its_own_style_is_allowed(self):
        text = made(["docs/bench-null.json"])
        parsed = Parsed(text)
        self.assertEqual(parsed.loads, [], "an attribute that loads something")
        digest = base64.b64encode(hashlib.sha256(parsed.style.encode()).digest()).decode()
        self.assertEqual(
            parsed.policy,
            f"default-src 'none'; style-src 'sha256-{digest}'; base-uri 'none'; "
            "form-action 'none'",
        )
        self.assertEqual(
            [attrs.get("type") for attrs in parsed.scripts], ["application/json"], "a script"
        )
        # The only addresses are the names of SVG's XML namespaces, which load nothing.
        addresses = set(re.findall(r"https?://[^\s\"'<>]+", text))
        self.assertLessEqual(
            addresses, {"http://www.w3.org/2000/svg", "http://www.w3.org/1999/xlink"}
        )

    def test_a_records_strings_are_text_and_its_file_reads_back_whole(self):
        with tempfile.TemporaryDirectory() as directory:
            names = hostile_records(directory)
            text = made(names)
            # Outside the records' data, each string is there only escaped.
            shown = re.sub(r'<script type="application/json".*?</script>', "", text, flags=re.S)
            for hostile in (HOSTILE_HOST, HOSTILE_SETUP, HOSTILE_WARNING, "<img", "<b "):
                with self.subTest(shown=hostile):
                    self.assertFalse(hostile in shown, f"{hostile} is in the page unescaped")
            # Two elements of data, each ended by its own end tag alone.
            scripts = Parsed(text).scripts
            self.assertEqual([attrs["type"] for attrs in scripts], ["application/json"] * 2)
            self.assertEqual(text.count("</script>"), 2)
            self.assertIn("&lt;img src=x onerror=&quot;document.title=&#x27;ran&#x27;", text)
            page = Path(directory) / "page.html"
            page.write_text(text, encoding="utf-8")
            command = html_records.READ_BACK_COMMAND.replace("PAGE.html", str(page))
            out = subprocess.run(
                ["sh", "-c", command], capture_output=True, text=True, check=True
            ).stdout
            files = [json.loads(Path(name).read_text(encoding="utf-8")) for name in names]
            decoder, found, at = json.JSONDecoder(), [], 0
            while at < len(out.strip()):
                value, at = decoder.raw_decode(out, at)
                found.append(value)
                at += 1
            self.assertEqual(found, files)
            for name in names:
                digest = hashlib.sha256(Path(name).read_bytes()).hexdigest()
                self.assertIn(digest, text)

    def test_the_version_stamp_replaces_the_checkouts_version(self):
        text = made(["docs/bench-null.json"], "--version-stamp", "v-<9>")
        self.assertIn("Made by idbench (v-&lt;9&gt;);", text)

    def test_the_committed_pages_are_up_to_date(self):
        committed = {str(path.relative_to(ROOT)) for path in (ROOT / "docs").rglob("*.html")}
        self.assertEqual(committed, set(COMMITTED), "a page no command makes")
        self.assertIn("docs/batch-builds.html", committed)
        for page, names in COMMITTED.items():
            with self.subTest(page=page):
                made_now = made(names, "--version-stamp", STAMP)
                self.assertEqual(drawn_anew(page).decode("utf-8"), made_now)
                # Not assertEqual: a page's diff runs to tens of thousands of lines.
                self.assertTrue(
                    (ROOT / page).read_text(encoding="utf-8") == made_now,
                    f"{page} is out of date: make it anew with tools/refresh-docs "
                    f"({DRAWN[page]})",
                )

    def test_compare_writes_the_same_page(self):
        names = COMMITTED["docs/batch-builds.html"]
        with tempfile.TemporaryDirectory() as directory, contextlib.chdir(ROOT):
            path = Path(directory) / "page.html"
            status, out, err = run_main(
                compare_cli.main, [*names, "--html", str(path), "--version-stamp", STAMP]
            )
            self.assertEqual(status, 0, err)
            self.assertIn("## Figures", out)
            self.assertEqual(
                path.read_text(encoding="utf-8"), made(names, "--version-stamp", STAMP)
            )

    def test_compare_at_a_minimum_change_gives_the_page_its_warnings_and_headlines(self):
        # The two records' ratios spread over 41% (A) and 62% (B) of their medians: the
        # headline is uncertain beyond twice the minimum change, as the spread warning is.
        names = ["docs/bench-null.json", "docs/bench-null-again.json"]
        uncertain = {
            "A": "36.7 (27.3–42.5) times longer, uncertain: its repeats spread over 41% of "
            "their median (over {limit})",
            "B": "37.8 (27.6–51.0) times longer, uncertain: its repeats spread over 62% of "
            "their median (over {limit})",
        }
        # (--min-change, the spread warning's limit, the records called uncertain)
        cases = [("5", "10%", "AB"), ("25", "50%", "B"), (None, "70%", "")]
        for min_change, limit, called in cases:
            options = ["--min-change", min_change] if min_change else []
            with self.subTest(min_change=min_change), tempfile.TemporaryDirectory() as directory:
                path = Path(directory) / "page.html"
                with contextlib.chdir(ROOT):
                    status, out, err = run_main(
                        compare_cli.main, [*names, *options, "--html", str(path)]
                    )
                self.assertEqual(status, 0, err)
                text = html.unescape(path.read_text(encoding="utf-8"))
                warned = [line for line in out.splitlines() if "Warning (spread)" in line]
                self.assertEqual(bool(warned), min_change is not None)
                for line in warned:
                    self.assertIn(f"(over {limit})", line)
                    # Not assertIn: the page runs to thousands of lines.
                    self.assertTrue(line.split(": ", 1)[1] in text, line)
                for tag, said in uncertain.items():
                    self.assertEqual(said.format(limit=limit) in text, tag in called, tag)
                    self.assertTrue(said.split(",")[0] in text, tag)


class InlineSvg(unittest.TestCase):
    SVG = (
        '<?xml version="1.0"?>\n<svg viewBox="0 0 10 10" xmlns="http://www.w3.org/2000/svg" '
        'xmlns:xlink="http://www.w3.org/1999/xlink">\n<title>Gnuplot</title>\n<desc>x</desc>'
        "<defs><path id='gpPt1' d='M0,0'/><path id='gpPt10' d='M1,1'/>"
        "<filter id='textbox'/></defs><use xlink:href='#gpPt1'/><use href=\"#gpPt10\"/>"
        "<g filter='url(#textbox)'><title>gnuplot_plot_1a</title><text>a &lt; b</text></g></svg>"
    )

    def test_every_id_and_reference_is_prefixed_and_the_title_set(self):
        svg = html_charts.inline_svg(self.SVG, "c1", "A <title>", "what it shows")
        self.assertEqual(
            re.findall(r"""(?:id=|href=|url\()["'#]*([\w-]+)""", svg),
            [
                "c1-title",
                "c1-desc",
                "c1-gpPt1",
                "c1-gpPt10",
                "c1-textbox",
                "c1-gpPt1",
                "c1-gpPt10",
                "c1-textbox",
            ],
        )
        self.assertTrue(svg.startswith('<svg role="img" aria-labelledby="c1-title"'), svg[:60])
        self.assertIn('<title id="c1-title">A &lt;title&gt;</title>', svg)
        self.assertNotIn("gnuplot_plot_1a", svg)

    def test_a_chart_that_could_run_is_refused(self):
        for inserted in ("<script>alert(1)</script>", "<g onload='alert(1)'/>", "<g>"):
            with self.subTest(inserted=inserted):
                with self.assertRaises(BenchError):
                    html_charts.inline_svg(
                        self.SVG.replace("<defs>", inserted + "<defs>"), "c", "", ""
                    )


class BadInput(unittest.TestCase):
    def setUp(self):
        self.directory = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.directory)
        self.good = self.directory / "good.json"
        self.good.write_text(record_json(sample_record()), encoding="utf-8")

    def test_a_bad_record_or_output_is_refused_and_nothing_is_left(self):
        newer = dict(sample_record(), version=RECORD_VERSION + 1)
        page = str(self.directory / "page.html")
        cases = (
            ("missing", None, [page], "record.json: no such file"),
            ("not JSON", "{", [page], "record.json: not JSON"),
            ("not a record", "[]", [page], "not an idbench bench record"),
            ("newer", json.dumps(newer), [page], f"record version {RECORD_VERSION + 1} is newer"),
            (
                "no such directory",
                "",
                [str(self.directory / "no" / "page.html")],
                "no such directory",
            ),
            ("a directory", "", [str(self.directory)], "is a directory, not a file"),
        )
        for name, text, output, reason in cases:
            with self.subTest(case=name):
                record = self.directory / "record.json"
                record.write_text(text or record_json(sample_record()), encoding="utf-8")
                if text is None:
                    record.unlink()
                argv = ["--html", *output, str(self.good), str(record)]
                status, _, err = run_main(report_cli.main, argv)
                self.assertEqual(status, 2, err)
                self.assertIn(reason, err)
                left = {p.name for p in self.directory.iterdir()} - {"good.json", "record.json"}
                self.assertEqual(left, set(), "a file was left behind")

    def test_without_gnuplot_the_page_is_refused(self):
        page = self.directory / "page.html"
        with mock.patch.object(page_html.shutil, "which", return_value=None):
            status, _, err = run_main(report_cli.main, ["--html", str(page), str(self.good)])
        self.assertEqual(status, 2)
        self.assertIn("gnuplot", err)
        self.assertFalse(page.exists())

    @NEEDS_GNUPLOT
    def test_a_write_that_fails_at_the_end_leaves_no_file(self):
        page = self.directory / "page.html"
        # The page's own rename fails; its charts, drawn first, were written whole.
        real_replace = os.replace

        def replace(source, target):
            if Path(target) == page:
                raise OSError("disk full")
            return real_replace(source, target)

        with mock.patch("harness.basics.atomic.os.replace", side_effect=replace):
            status, _, err = run_main(report_cli.main, ["--html", str(page), str(self.good)])
        self.assertEqual(status, 1)
        self.assertIn("cannot be written: disk full", err)
        self.assertEqual([p.name for p in self.directory.iterdir()], ["good.json"])


if __name__ == "__main__":
    unittest.main()
