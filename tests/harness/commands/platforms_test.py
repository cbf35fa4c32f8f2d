"""Tests of harness.commands.platforms that need no measurement: a record's table printed,
and what is refused."""

import json
import shutil
import tempfile
import unittest
from pathlib import Path
from unittest import mock

from fixtures import run_main
from harness.commands import platforms
from shown.platforms_test import record_of


class Entry(unittest.TestCase):
    def test_the_entry_prints_a_record_and_refuses_another_file(self):
        directory = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, directory)
        good, bad = directory / "p.json", directory / "other.json"
        good.write_text(json.dumps(record_of({"release": [{"raw_ms": 1, "id_ms": 2}]})))
        bad.write_text(json.dumps({"format": "idbench-bench-record"}))
        status, out, _ = run_main(platforms.main, ["table", str(good)])
        self.assertEqual(status, 0)
        self.assertIn("| release platform | `release` | release compiler | 1 | 2 |", out)
        status, out, err = run_main(platforms.main, ["table", str(bad)])
        self.assertEqual((status, out), (2, ""))
        self.assertIn("other.json: not a platform runs record", err)
        status, _, err = run_main(platforms.main, ["measure", "--json", str(good), "mac"])
        self.assertEqual(status, 2)
        self.assertIn("invalid choice: 'mac'", err)
        cases = [
            (["--runs", "0"], "argument --runs: must be a whole number of at least 1, not '0'"),
            (["--runs", "x"], "argument --runs: must be a whole number of at least 1, not 'x'"),
            (["--json", "/proc/p.json"], "argument --json: /proc/p.json is under /proc"),
            (["--json", str(directory)], f"argument --json: {directory} is a directory"),
        ]
        for argv, reason in cases:
            with self.subTest(argv=argv):
                argv = ["measure", "--json", str(good), *argv, "release"]
                status, out, err = run_main(platforms.main, argv)
                self.assertEqual((status, out), (2, ""))
                self.assertIn(reason, err)
        status, out, err = run_main(platforms.main, ["table", str(directory / "none.json")])
        self.assertEqual(
            (status, err), (2, f"bench/platforms: {directory / 'none.json'}: no such file\n")
        )

    def test_a_measurement_that_cannot_be_written_is_kept_elsewhere(self):
        directory = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, directory)
        gone = directory / "gone"
        gone.mkdir()
        measured = {"release": [{"raw_ms": 1, "id_ms": 2}]}
        argv = ["measure", "--json", str(gone / "p.json"), "release"]
        with mock.patch.object(
            platforms, "measure", side_effect=lambda *a: gone.rmdir() or measured
        ), mock.patch.object(tempfile, "tempdir", str(directory)), mock.patch.object(
            platforms, "RUN_BUILD", "/bin/true"
        ):
            status, out, err = run_main(platforms.main, argv)
        self.assertEqual(status, 1)
        self.assertIn("| `release` |", out)  # the table is printed all the same
        kept = list(directory.glob("p.*.json"))
        self.assertEqual(len(kept), 1)
        self.assertEqual(
            err,
            f"bench/platforms: {gone / 'p.json'} could not be written (No such file or directory): "
            f"the record is in {kept[0]} instead\n",
        )
        self.assertEqual(json.loads(kept[0].read_text())["builds"][0]["runs"], measured["release"])


if __name__ == "__main__":
    unittest.main()
