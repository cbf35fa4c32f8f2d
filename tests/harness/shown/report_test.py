"""Tests of harness.shown.report: the table's rows as data, the memory line, the headline, the
warnings, and the printed report."""

import tempfile
import unittest
from pathlib import Path

from fixtures import run_main, sample_record
from harness.shown import report
from harness.commands import report as report_cli
from harness.recorded.record import write_record


def row_named(record, name):
    return next(row for row in report.table_rows(record) if row["run"] == name)


class Rows(unittest.TestCase):
    def test_one_repeat(self):
        rows = report.table_rows(sample_record())
        self.assertEqual(
            [row["run"] for row in rows],
            ["RAW vs RAW limit", "ID vs ID write limit", "ID vs ID lookup limit"],
        )
        raw = rows[0]
        self.assertEqual(
            (raw["bytes"], raw["write_calls"], raw["limit_write_calls"]),
            (6_854_989_100, 205, 205),
        )
        self.assertEqual(raw["idbench"], (1600, 1600, 1600))
        self.assertEqual(raw["limit"], (900, 900, 900))
        self.assertEqual(raw["ratio"][0], 1.7778)
        self.assertEqual((raw["rates"], raw["rate_unit"]), ((4284, 7617), "MB/s"))
        lookup = rows[2]
        self.assertEqual((lookup["rates"], lookup["rate_unit"]), ((330, 270), "ns per line"))

    def test_a_ratio_is_the_median_of_the_repeats_ratios(self):
        first = sample_record()["repeats"][0]
        repeats = [
            dict(first, raw_ms=1000, raw_limit_ms=500),  # 2.0
            dict(first, raw_ms=3000, raw_limit_ms=1000),  # 3.0
            dict(first, raw_ms=2000, raw_limit_ms=2000),  # 1.0
        ]
        raw = row_named(sample_record(repeats), "RAW vs RAW limit")
        # Not 2000 / 1000 = 2.0 of the medians.
        self.assertEqual(raw["ratio"], (2.0, 1.0, 3.0))
        self.assertEqual(raw["idbench"], (2000, 1000, 3000))

    def test_with_sync_a_row_shows_raw_until_on_disk(self):
        first = dict(
            sample_record()["repeats"][0],
            raw_sync_ms=400.0,
            id_sync_ms=20.0,
            raw_limit_sync_ms=100.0,
        )
        second = dict(first, raw_ms=1800, raw_sync_ms=600.0)
        record = sample_record([first, second], sink="disk")
        # RAW 1600 + 400 and 1800 + 600; the limit 900 + 100 twice; 6,854,989,100 bytes.
        row = row_named(record, "RAW, until on disk, vs RAW limit, until on disk")
        self.assertEqual(row["idbench"], (2200.0, 2000.0, 2400.0))
        self.assertEqual(row["limit"], (1000.0, 1000.0, 1000.0))
        self.assertEqual(row["ratio"][0], 2.2)
        self.assertEqual(row["rates"], (3116, 6855))
        names = [row["run"] for row in report.table_rows(sample_record())]
        self.assertNotIn("RAW, until on disk, vs RAW limit, until on disk", names)

    def test_the_headline_takes_the_per_repeat_ratio(self):
        first = sample_record()["repeats"][0]
        repeats = [dict(first, raw_ms=1000, id_ms=10000), dict(first, raw_ms=4000, id_ms=20000)]
        found = report.headline(sample_record(repeats))
        self.assertAlmostEqual(found["id_file_smaller"], 17.6235, places=4)
        self.assertEqual(found["id_run_longer"], 7.5)  # (10 + 5) / 2, not 15000 / 2500 = 6


class Printed(unittest.TestCase):
    def test_one_repeat_shows_medians_only(self):
        text = "\n".join(report.report_lines(sample_record()))
        self.assertIn("Sink: null; 1 repeat; times in ms.", text)
        self.assertIn(
            "| RAW vs RAW limit | 6854989100 | 205 | 1600 | 900 | 1.78 | 4284 / 7617 MB/s |",
            text,
        )
        self.assertIn("idbench peak resident memory: 39.1 MiB", text)
        self.assertIn(
            "Headline: test-id.dat is 17.6 times smaller than test-raw.dat, and its "
            "run took 20.6 times longer.",
            text,
        )
        self.assertNotIn("–", text)

    def test_several_repeats_show_the_spread(self):
        first = sample_record()["repeats"][0]
        second = dict(first, raw_ms=1800, id_ms=35000, peak_rss_kib=41000)
        text = "\n".join(report.report_lines(sample_record([first, second])))
        self.assertIn("median of 2 interleaved repeats, minimum–maximum in brackets", text)
        self.assertIn("| 1700 (1600–1800) | 900 (900–900) |", text)
        self.assertIn("39.6 (39.1–40.0) MiB", text)

    def test_the_headline_gives_its_range_and_is_uncertain_beyond_the_spread_warnings(self):
        # The ID run 20 times the RAW run's 1000 ms, ± share in the first and the last
        # repeat: the ratio spreads twice that share, against the spread warning's 70 %,
        # 2 points either side of it; the ID run's own time spreads the same.
        first = sample_record()["repeats"][0]
        lead = "Headline: test-id.dat is 17.6 times smaller than test-raw.dat, and its run took "
        for half, said in (
            (0.34, "20.0 (13.2–26.8) times longer."),
            (
                0.36,
                "20.0 (12.8–27.2) times longer, uncertain: its repeats spread over 72% of "
                "their median (over 70%).",
            ),
        ):
            with self.subTest(spread=2 * half):
                times = (20000 * (1 - half), 20000, 20000 * (1 + half))
                record = sample_record([dict(first, raw_ms=1000, id_ms=ms) for ms in times])
                self.assertEqual(report.headline_line(record), lead + said)
                warned = [w["message"] for w in record["warnings"] if w["kind"] == "spread"]
                self.assertEqual(any(m.startswith("id_ms ") for m in warned), half > 0.35)
        # Shorter: the inverse, its range turned round.
        times = (500, 400, 250)
        record = sample_record([dict(first, raw_ms=1000, id_ms=ms) for ms in times])
        self.assertEqual(
            report.headline_line(record),
            lead + "2.5 (2.0–4.0) times shorter.",
        )

    def test_write_calls_that_differ_from_the_limits_are_shown_beside_them(self):
        record = sample_record()
        record["raw_write_calls"] = 411  # libc++: a C FILE splits each buffer in two
        self.assertIn("| 411 (limit 205) |", "\n".join(report.report_lines(record)))

    def test_the_headline_comes_first_and_every_warning_after_the_figures(self):
        record = sample_record(sink="disk")
        record["warnings"] = [
            {"kind": "governor", "message": "powersave"},
            {"kind": "virtualization", "message": "under docker"},
            {"kind": "load", "message": "the load was 2.00"},
            {"kind": "spread", "message": "raw_ms spreads"},
        ]
        lines = report.report_lines(record)
        self.assertTrue(lines[0].startswith("Headline: test-id.dat is"), lines[0])
        self.assertTrue(lines[1].startswith("Sink: disk"))
        self.assertTrue(lines[-4].startswith("Warning (governor): powersave (set the"))
        self.assertTrue(lines[-3].startswith("Warning (virtualization): under docker (compare"))
        self.assertTrue(lines[-2].startswith("Warning (load): the load was 2.00 (run on a"))
        self.assertTrue(lines[-1].startswith("Warning (spread): raw_ms spreads (run more"))
        self.assertTrue(lines[-5].startswith("idbench peak resident memory"))
        # bench/run.sh has shown those known before measuring; the load is of the run.
        lines = report.report_lines(record, before_table=False)
        self.assertTrue(lines[0].startswith("Headline:"))
        self.assertTrue(lines[-3].startswith("idbench peak resident memory"))
        self.assertTrue(lines[-2].startswith("Warning (load)"))
        self.assertTrue(lines[-1].startswith("Warning (spread)"))

    def test_help_goes_to_standard_output(self):
        status, out, err = run_main(report_cli.main, ["--help"])
        self.assertEqual((status, err), (0, ""))
        self.assertIn("usage: bench/report RECORD.json", out)
        status, out, err = run_main(report_cli.main, [])
        self.assertEqual((status, out), (2, ""))
        self.assertIn("usage: bench/report RECORD.json", err)

    def test_each_usage_error_says_what_is_wrong(self):
        cases = [
            ([], "needs a record to print (RECORD.json, written by bench/run.sh --json)"),
            (
                ["a.json", "b.json"],
                "one record at a time, not 2; bench/compare sets records side by side",
            ),
            (
                ["--figures", "--warning-kinds"],
                "--figures and --warning-kinds: one table at a time",
            ),
            (
                ["--bogus"],
                "unknown option --bogus "
                "(it knows --html, --plot, --figures, --warning-kinds, --schema, "
                "--comparison-schema, --help)",
            ),
            (["--figures", "a.json"], "--figures prints a table of its own, with no record"),
        ]
        for argv, reason in cases:
            with self.subTest(argv=argv):
                status, out, err = run_main(report_cli.main, argv)
                self.assertEqual((status, out), (2, ""))
                self.assertEqual(err.splitlines()[-1], f"bench/report: {reason}")
                self.assertIn("usage: bench/report RECORD.json", err)

    def test_a_chart_that_cannot_be_drawn_is_refused_and_says_why(self):
        with tempfile.TemporaryDirectory() as directory:
            good = Path(directory) / "a.json"
            write_record(good, sample_record())
            cases = [
                (["--plot", f"{directory}/c.png", str(good)], 2, "must end in .svg"),
                (["--plot", f"{directory}/c.svg", f"{directory}/missing.json"], 2, "missing"),
            ]
            for argv, expected, words in cases:
                with self.subTest(argv=argv):
                    status, out, err = run_main(report_cli.main, argv)
                    self.assertEqual((status, out), (expected, ""))
                    self.assertIn(words, err)
            self.assertEqual(sorted(p.name for p in Path(directory).iterdir()), ["a.json"])


if __name__ == "__main__":
    unittest.main()
