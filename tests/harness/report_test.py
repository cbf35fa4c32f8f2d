"""Tests of harness.report: the table, the memory line, the headline."""

import unittest

from fixtures import sample_record
from harness import report


class Table(unittest.TestCase):
    def test_one_repeat_shows_medians_only(self):
        lines = report.table_lines(sample_record())
        text = "\n".join(lines)
        self.assertIn("Sink: null; 1 repeat; times in ms.", text)
        self.assertIn(
            "| RAW vs RAW limit | 6854989100 | 205 | 1600 | 900 | 1.78 " "| 4284 / 7617 MB/s |",
            text,
        )
        self.assertIn(
            "| ID vs ID write limit | 388968800 | 100000000 | 33000 | 16500 | 2.00 "
            "| 330 / 165 ns per line |",
            text,
        )
        self.assertIn(
            "| ID vs ID lookup limit | 388968800 | 100000000 | 33000 | 27000 | 1.22 "
            "| 330 / 270 ns per line |",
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
        text = "\n".join(report.table_lines(sample_record([first, second])))
        self.assertIn("median of 2 interleaved repeats, minimum–maximum in brackets", text)
        self.assertIn("| 1700 (1600–1800) | 900 (900–900) |", text)
        self.assertIn("| 34000 (33000–35000) | 16500 (16500–16500) |", text)
        self.assertIn("39.6 MiB (39.1–40.0)", text)

    def test_write_calls_that_differ_from_the_limits_are_shown_beside_them(self):
        record = sample_record()
        record["raw_write_calls"] = 411  # libc++: a C FILE splits each buffer in two
        self.assertIn("| 411 (limit 205) |", "\n".join(report.table_lines(record)))

    def test_only_the_measured_figures_warnings_follow_the_table(self):
        record = sample_record(sink="disk")
        record["warnings"] = [
            {"kind": "few-repeats", "message": "1 repeat"},
            {"kind": "spread", "message": "raw_ms spreads"},
        ]
        lines = report.table_lines(record)
        self.assertEqual(lines[-1], "Warning (spread): raw_ms spreads")
        self.assertNotIn("1 repeat:", "\n".join(lines))

    def test_with_sync_a_row_shows_raw_until_on_disk(self):
        first = dict(
            sample_record()["repeats"][0],
            raw_sync_ms=400.0,
            id_sync_ms=20.0,
            raw_limit_sync_ms=100.0,
        )
        second = dict(first, raw_ms=1800, raw_sync_ms=600.0)
        text = "\n".join(report.table_lines(sample_record([first, second], sink="disk")))
        # RAW 1600 + 400 and 1800 + 600; the limit 900 + 100 twice; 6,854,989,100 bytes.
        self.assertIn(
            "| RAW, until on disk, vs RAW limit, until on disk | 6854989100 | 205 "
            "| 2200 (2000–2400) | 1000 (1000–1000) | 2.20 | 3116 / 6855 MB/s |",
            text,
        )
        self.assertNotIn("until on disk", "\n".join(report.table_lines(sample_record())))


if __name__ == "__main__":
    unittest.main()
