"""Tests of harness.report: the table, the memory line, the headline."""

import unittest

from fixtures import sample_record
from harness import context, report

class Table(unittest.TestCase):
    def test_one_repeat_shows_medians_only(self):
        lines = report.table_lines(sample_record())
        text = "\n".join(lines)
        self.assertIn("Sink: null; median of 1 interleaved repeat; times in ms.", text)
        self.assertIn("| RAW vs RAW limit | 6854989100 | 205 | 1600 | 900 | 1.78 "
                      "| 4284 / 7617 MB/s |", text)
        self.assertIn("| ID vs ID write limit | 388968800 | 100000000 | 33000 | 16500 | 2.00 "
                      "| 330 / 165 ns per line |", text)
        self.assertIn("| ID vs ID lookup limit | 388968800 | 100000000 | 33000 | 27000 | 1.22 "
                      "| 330 / 270 ns per line |", text)
        self.assertIn("idbench peak resident memory: 39.1 MiB", text)
        self.assertIn("Headline: test-id.dat is 17.6 times smaller than test-raw.dat, and its "
                      "run took 20.6 times longer.", text)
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

    def test_a_memory_file_system_is_warned_of(self):
        warning = context.memory_warning({"type": "tmpfs", "source": "tmpfs", "path": "/tmp"})
        self.assertIn("/tmp is on tmpfs", warning)
        self.assertIsNone(context.memory_warning({"type": "ext4", "source": "/dev/vda",
                                                "path": "/work"}))
        record = sample_record(sink="disk")
        record["warnings"] = [warning]
        self.assertEqual(report.table_lines(record)[-1], f"Warning: {warning}")


if __name__ == "__main__":
    unittest.main()
