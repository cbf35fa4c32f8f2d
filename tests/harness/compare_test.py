"""Tests of harness.compare: records side by side, and files that are not records."""

import copy
import json
import shutil
import tempfile
import unittest
from pathlib import Path

from fixtures import run_main, sample_record
from harness import compare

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
        b["median"]["id_ms"] = 66000
        status, out, err = run_main(compare.main,
                                    [self.write("a.json", a), self.write("b.json", b)])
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
            ("not a record", [record, self.write("fio.json", {"jobs": []})],
             "not an idbench bench record"),
            ("incomplete", [record, self.write("part.json", broken)], "lacks median"),
            ("a figure that is not a number",
             [record, self.write("fast.json", changed(lambda r: r["median"].update(raw_ms="fast")))],
             "median/raw_ms: 'fast' is not of type 'number', 'null'"),
            ("a version from the future",
             [self.write("v99.json", changed(lambda r: r.update(version=99))), record],
             "v99.json: not a valid bench record: record version 99 is newer than version "),
            ("one file", [record], "usage: bench/compare A.json B.json"),
        ]
        for name, argv, message in cases:
            with self.subTest(name):
                status, out, err = run_main(compare.main, argv)
                self.assertEqual(status, 2)
                self.assertIn(message, err)
                self.assertEqual(out, "")


if __name__ == "__main__":
    unittest.main()
