"""Tests of harness.commands.platforms that need no measurement: the table of a record, and what
is refused."""

import json
import shutil
import tempfile
import unittest
from pathlib import Path
from unittest import mock

from fixtures import run_main
from harness import ROOT
from harness.commands import platforms
from harness.measuring.platform_builds import builds
from harness.recorded.platform_runs import load_platform_runs
from harness.shown.platforms import platforms_table


def record_of(runs):
    return {
        "format": "idbench-platform-runs",
        "version": 1,
        "date": "2026-12-20T08:00:00Z",
        "cpu_model": "Some CPU",
        "cpus": 15,
        "virtualization": "docker",
        "how": "by hand",
        "builds": [
            {
                "build": build,
                "platform": f"{build} platform",
                "toolchain": f"{build} compiler",
                "runs": build_runs,
            }
            for build, build_runs in runs.items()
        ],
    }


class Table(unittest.TestCase):
    def test_medians_of_each_builds_runs(self):
        record = record_of(
            {
                "release": [
                    {"raw_ms": 3000, "id_ms": 34000},
                    {"raw_ms": 2000, "id_ms": 36000},
                    {"raw_ms": 2500, "id_ms": 30000},
                ],
                "linux-s390x": [
                    {"raw_ms": 50001, "id_ms": 390000},
                    {"raw_ms": 50002, "id_ms": 400001},
                ],
            }
        )
        self.assertEqual(
            platforms_table(record),
            [
                "Null sink, median of 3 single runs of each build, in ms; measured 2026-12-20 on "
                "Some CPU (15 CPUs, docker): by hand.",
                "",
                "| platform | build (preset) | compiler and standard library | RAW ms | ID ms |",
                "|---|---|---|---:|---:|",
                "| release platform | `release` | release compiler | 2500 | 34000 |",
                "| linux-s390x platform | `linux-s390x` | linux-s390x compiler | 50002 | 395000 |",
            ],
        )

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


class Builds(unittest.TestCase):
    def test_the_one_list_of_builds(self):
        self.assertEqual(
            list(builds()), ["release", "libcxx", "windows", "linux-arm64", "linux-s390x"]
        )
        self.assertEqual(
            builds()["linux-s390x"],
            (
                "Linux s390x (big-endian), under qemu-user",
                "s390x-linux-gnu-g++ 12, libstdc++ 12, static",
            ),
        )

    def test_the_committed_record_is_valid(self):
        record = load_platform_runs(ROOT / "docs" / "platforms.json")
        self.assertEqual([b["build"] for b in record["builds"]], list(builds()))


if __name__ == "__main__":
    unittest.main()
