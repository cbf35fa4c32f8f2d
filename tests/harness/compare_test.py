"""Tests of harness.compare: records side by side, and files that are not records."""

import copy
import json
import shutil
import tempfile
import unittest
from pathlib import Path

from fixtures import run_main, sample_record
from harness import ROOT, compare


def changed(change):
    """The sample record, changed."""
    record = sample_record()
    change(record)
    return record


class Compare(unittest.TestCase):
    def setUp(self):
        self.dir = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.dir)

    def write(self, name, record):
        path = self.dir / name
        path.write_text(json.dumps(record) if not isinstance(record, str) else record)
        return str(path)

    def test_differences_and_quotients(self):
        a = sample_record()
        b = copy.deepcopy(a)
        b["context"]["standard_library"] = "libc++ 14.0.0"
        b["repeats"][0]["id_ms"] = 66000
        status, out, err = run_main(
            compare.main, [self.write("a.json", a), self.write("b.json", b)]
        )
        self.assertEqual(status, 0, err)
        self.assertIn("| standard_library | some standard_library | libc++ 14.0.0 |", out)
        self.assertIn("| date | some date | some date |", out)  # always shown
        self.assertIn("| host | some host | some host |", out)
        self.assertNotIn("| kernel |", out)  # the same in both
        self.assertIn("| ID ms | 33000 | 66000 | 2.00 |", out)
        self.assertIn("| RAW ms | 1600 | 1600 | 1.00 |", out)
        self.assertIn("| RAW ÷ RAW limit | 1.78 | 1.78 | 1.00 |", out)

    def test_files_that_are_not_records_are_refused(self):
        record = self.write("good.json", sample_record())
        broken = copy.deepcopy(sample_record())
        del broken["median"]
        cases = [
            ("missing", [str(self.dir / "none.json"), record], "none.json: no such file"),
            ("not JSON", [self.write("bad.json", "{oops"), record], "bad.json: not JSON"),
            (
                "not a record",
                [record, self.write("fio.json", {"jobs": []})],
                "not an idbench bench record",
            ),
            ("incomplete", [record, self.write("part.json", broken)], "lacks median"),
            (
                "a figure that is not a number",
                [
                    record,
                    self.write("fast.json", changed(lambda r: r["median"].update(raw_ms="fast"))),
                ],
                "median/raw_ms: 'fast' is not of type 'number', 'null'",
            ),
            (
                "a version from the future",
                [self.write("v99.json", changed(lambda r: r.update(version=99))), record],
                "v99.json: not a valid bench record: record version 99 is newer than version ",
            ),
            ("one file", [record], "usage: bench/compare A.json B.json"),
        ]
        for name, argv, message in cases:
            with self.subTest(name):
                status, out, err = run_main(compare.main, argv)
                self.assertEqual(status, 2)
                self.assertIn(message, err)
                self.assertEqual(out, "")


def repeats_of(count, id_factor=1.0):
    """`count` repeats whose figures vary a little, as real ones do; every ID figure
    (idbench's and the limits') times id_factor."""
    return [
        {
            "raw_ms": 1600 + 7 * i,
            "id_ms": round((33000 + 90 * i) * id_factor),
            "raw_limit_ms": 900 + 5 * (i % 3),
            "id_write_limit_ms": round((16500 + 40 * i) * id_factor),
            "id_lookup_limit_ms": round((27000 + 60 * i) * id_factor),
            "peak_rss_kib": 40000 + i,
            "order": "idbench first" if i % 2 == 0 else "limits first",
        }
        for i in range(count)
    ]


class Verdicts(unittest.TestCase):
    """Whether a difference is real, on small made-up records."""

    def setUp(self):
        self.dir = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.dir)

    def compare(self, *records):
        paths = []
        for number, record in enumerate(records):
            path = self.dir / f"r{number}.json"
            path.write_text(json.dumps(record))
            paths.append(str(path))
        return run_main(compare.main, paths)

    def rows(self, out):
        """Each figure's row, split into its cells, by its label."""
        return {
            line.split(" | ")[0].lstrip("| "): [c.strip() for c in line.strip("|").split("|")]
            for line in out.splitlines()
            if line.startswith("| ")
            and " ms |" in line
            or line.startswith("| ID ÷")
            or line.startswith("| RAW ÷")
        }

    def test_the_same_figures_show_no_clear_difference(self):
        status, out, err = self.compare(sample_record(repeats_of(5)), sample_record(repeats_of(5)))
        self.assertEqual(status, 0, err)
        rows = self.rows(out)
        self.assertEqual(len(rows), 8)
        for label, cells in rows.items():
            with self.subTest(label):
                self.assertEqual(cells[3], "1.00")
                self.assertTrue(cells[4].startswith("no clear difference (p = 1.00)"), cells)

    def test_every_id_figure_doubled_is_slower_for_id(self):
        status, out, err = self.compare(
            sample_record(repeats_of(5)), sample_record(repeats_of(5, id_factor=2))
        )
        self.assertEqual(status, 0, err)
        rows = self.rows(out)
        # Five against five, all higher: the smallest two-sided p of the exact test, 2/252.
        for label in ("ID ms", "ID write limit ms", "ID lookup limit ms"):
            with self.subTest(label):
                self.assertEqual(rows[label][3], "2.00")
                self.assertEqual(rows[label][4], "slower (p = 0.008)")
        self.assertEqual(rows["ID ms"][1], "33180 (33000–33360)")
        self.assertEqual(rows["ID ms"][2], "66360 (66000–66720)")
        self.assertTrue(rows["RAW ms"][4].startswith("no clear difference"))
        # The ratios to the limits stay as they were.
        self.assertTrue(rows["ID ÷ ID lookup limit"][4].startswith("no clear difference"))

    def test_halved_is_faster_and_ratios_say_higher_or_lower(self):
        faster = repeats_of(5, id_factor=0.5)
        for repeat in faster:
            repeat["id_lookup_limit_ms"] *= 2  # the limit as before: idbench gains on it
        status, out, _ = self.compare(sample_record(repeats_of(5)), sample_record(faster))
        rows = self.rows(out)
        self.assertEqual(rows["ID ms"][4], "faster (p = 0.008)")
        self.assertEqual(rows["ID ÷ ID write limit"][4], "no clear difference (p = 1.00)")
        self.assertEqual(rows["ID ÷ ID lookup limit"][4], "lower (p = 0.008)")
        self.assertEqual(rows["ID ÷ ID lookup limit"][1], "1.22 (1.22–1.22)")  # 33000 ÷ 27000

    def test_fewer_than_five_repeats_give_no_verdict(self):
        for counts in ((3, 5), (5, 4), (1, 1)):
            with self.subTest(counts=counts):
                status, out, _ = self.compare(
                    sample_record(repeats_of(counts[0])), sample_record(repeats_of(counts[1], 2))
                )
                self.assertEqual(status, 0)
                for cells in self.rows(out).values():
                    self.assertEqual(cells[4], "too few repeats")

    def test_more_records_each_against_the_first(self):
        status, out, _ = self.compare(
            sample_record(repeats_of(5)),
            sample_record(repeats_of(5)),
            sample_record(repeats_of(5, 2)),
        )
        self.assertEqual(status, 0)
        self.assertIn("| figure | A | B | B ÷ A | B: verdict | C | C ÷ A | C: verdict |", out)
        cells = self.rows(out)["ID ms"]
        self.assertTrue(cells[4].startswith("no clear difference"))
        self.assertEqual(cells[6:8], ["2.00", "slower (p = 0.008)"])

    def test_conditions_that_differ_are_warned_of(self):
        other = sample_record(repeats_of(5), sink="disk")
        other["context"].update(
            build_type="Debug",
            virtualization="kvm",
            sync=True,
            filesystem={"type": "tmpfs", "source": "tmpfs", "path": "/t"},
        )
        status, out, _ = self.compare(sample_record(repeats_of(5)), other)
        self.assertEqual(status, 0)
        warnings = [line for line in out.splitlines() if line.startswith("- Warning")]
        self.assertEqual(
            [w.split(" differs")[0] for w in warnings],
            [
                "- Warning: the sink",
                "- Warning: the build type",
                "- Warning: the file system type",
                "- Warning: the virtualization",
                "- Warning: the --sync",
            ],
        )
        self.assertIn("(null in A, disk in B)", warnings[0])
        _, out, _ = self.compare(sample_record(repeats_of(5)), sample_record(repeats_of(5)))
        self.assertNotIn("Warning", out)

    def test_another_benchmark_is_refused(self):
        for key in ("raw_bytes", "id_bytes"):
            with self.subTest(key):
                other = sample_record(repeats_of(5))
                other[key] += 1
                status, out, err = self.compare(sample_record(repeats_of(5)), other)
                self.assertEqual(status, 2)
                self.assertIn(f"measures another benchmark: {key} is", err)
                self.assertEqual(out, "")

    def test_an_earlier_version_is_read_and_what_it_lacks_is_na(self):
        # A record that bench/run.sh wrote before the record's version 2.
        earlier = json.loads((ROOT / "tests" / "harness" / "record-v1.json").read_text())
        status, out, err = self.compare(earlier, sample_record(repeats_of(5)))
        self.assertEqual(status, 0, err)
        self.assertIn("| project_version | n/a | some project_version |", out)
        self.assertIn(
            "| RAW ms | 2386 (2238–3936) | 1614 (1600–1628) | 0.68 | too few repeats |", out
        )

    def test_help_explains_the_verdicts(self):
        status, out, _ = run_main(compare.main, ["--help"])
        self.assertEqual(status, 0)
        for words in (
            "baseline",
            "Mann–Whitney U",
            "faster / slower",
            "no clear difference",
            "too few repeats",
            "higher means",
            "another benchmark",
            "n/a",
        ):
            self.assertIn(words, out)


if __name__ == "__main__":
    unittest.main()
