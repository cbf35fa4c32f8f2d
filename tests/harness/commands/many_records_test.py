"""Sixty records compared at once: the letters that name them run past Z as a
spreadsheet's columns do (A … Z, AA … BH), and the table, the HTML page and the
exports of them stay valid."""

import json
import re
import shutil
import string
import tempfile
import unittest
from pathlib import Path

import jsonschema

from commands.export_test import SCHEMA, SCHEMAS
from fixtures import markdown_tables, run_main, sample_record
from shown.html.html_test import NEEDS_GNUPLOT, Parsed
from harness.commands import compare as compare_cli
from harness.commands import export
from harness.recorded.record import record_json
from harness.basics.text import letter

COUNT = 60
LETTERS = [
    *string.ascii_uppercase,
    *(f"A{c}" for c in string.ascii_uppercase),
    *(f"B{c}" for c in "ABCDEFGH"),
]


class Letters(unittest.TestCase):
    def test_as_a_spreadsheet_names_its_columns(self):
        self.assertEqual([letter(i) for i in range(COUNT)], LETTERS)
        for index, expected in ((701, "ZZ"), (702, "AAA"), (18277, "ZZZ")):
            self.assertEqual(letter(index), expected)


class SixtyRecords(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = Path(tempfile.mkdtemp())
        base = sample_record()["repeats"][0]
        cls.names = []
        for number in range(COUNT):
            repeats = []
            for index in range(5):
                scale = 1 + 0.01 * number + 0.003 * index
                repeat = {k: round(v * scale) if isinstance(v, int) else v for k, v in base.items()}
                repeat["order"] = "limits first" if index % 2 else "idbench first"
                repeats.append(repeat)
            path = cls.dir / f"r{number:02d}.json"
            path.write_text(record_json(sample_record(repeats=repeats)))
            cls.names.append(str(path))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    def test_the_comparison_is_a_valid_table_lettered_past_z(self):
        status, out, err = run_main(compare_cli.main, self.names)
        self.assertEqual(status, 0, err)
        self.assertNotRegex(out, r"[\[\\\]^_`{|}~]: ")  # the letters after Z in ASCII
        figures = [t for t in markdown_tables(out) if t[0][0] == "figure"]
        self.assertEqual(len(figures), 1)
        head, *rows = figures[0]
        self.assertEqual([head[1], *head[2::4]], LETTERS)  # A, then each other's four columns
        for row in rows:
            self.assertEqual(len(row), len(head), row[0])
        context = next(t for t in markdown_tables(out) if t[0][0] == "")
        self.assertEqual([cell.split(":")[0] for cell in context[0][1:]], LETTERS)
        for row in context:
            self.assertEqual(len(row), COUNT + 1)

    @NEEDS_GNUPLOT
    def test_the_page_holds_every_record_under_its_letters(self):
        page = self.dir / "page.html"
        status, _, err = run_main(compare_cli.main, ["--html", str(page), *self.names])
        self.assertEqual(status, 0, err)
        text = page.read_text(encoding="utf-8")
        parsed = Parsed(text)
        for table in parsed.tables:
            widths = {len(row) for row in table if len(row) > 1}
            self.assertLessEqual(len(widths), 1, table[0])
        ids = re.findall(r'<script type="application/json" id="record-([A-Z]+)">', text)
        self.assertEqual(ids, LETTERS)
        for chart in parsed.charts:
            self.assertLessEqual(chart["refs"], chart["ids"])

    @NEEDS_GNUPLOT
    def test_the_title_names_four_records_and_counts_five(self):
        page = self.dir / "few.html"
        name = Path(self.names[0]).name
        for count, title in (
            (4, f"comparison: A: {self.names[0]}, B: {self.names[1]}, C: {self.names[2]}, D: "),
            (5, f"comparison of 5 records: A: {self.names[0]} … E: {self.names[4]}<"),
        ):
            with self.subTest(count):
                status, _, err = run_main(
                    compare_cli.main, ["--html", str(page), *self.names[:count]]
                )
                self.assertEqual(status, 0, err)
                heading = re.search(r"<h1>(.*?)</h1>", page.read_text(encoding="utf-8"), re.S)
                self.assertIn(title, heading.group(0))
                self.assertEqual(heading.group(0).count(name), 1)

    def test_the_exports_are_valid_and_name_each_record_apart(self):
        for format_ in ("bencher", "github"):
            with self.subTest(format_):
                status, out, err = run_main(export.main, ["--format", format_, *self.names])
                self.assertEqual(status, 0, err)
                document = json.loads(out)
                schema = json.loads((SCHEMAS / SCHEMA[format_]).read_text())
                jsonschema.validate(document, schema)
                if format_ == "bencher":
                    self.assertEqual(len(document), COUNT)
                    self.assertEqual(
                        [re.search(r"\(([A-Z]+)\)$", name).group(1) for name in document], LETTERS
                    )


if __name__ == "__main__":
    unittest.main()
