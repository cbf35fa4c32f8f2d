"""Tests of harness.shown.durable: the report's block of durable lines, from a record's
repeats, and none for a record that measured none."""

import unittest

from fixtures import sample_record
from harness.recorded.figures.table import DURABLE
from harness.recorded.record import check_record, upgrade
from harness.shown.blocks import to_markdown
from harness.shown.durable import durable_blocks, durable_headline, durable_rows
from harness.shown.report import report_lines


def durable_record(costs):
    """A record of len(costs) repeats, each point's µs a line its cost in that repeat
    times the point's place (1 to 11), 1000 lines and 100 syncs; fsync/1000 refused in
    the second repeat and O_DSYNC stopped by a full disk in the first."""
    repeats = []
    for number, cost in enumerate(costs):
        repeat = {"order": "idbench first"}
        points = {}
        for place, key in enumerate(DURABLE, 1):
            repeat[key] = cost * place
            points[key] = {"lines": 1000 + number, "syncs": 100, "reason": None}
        if number == 1:
            repeat["durable_fsync_1000_us"] = None
            points["durable_fsync_1000_us"]["reason"] = "the file system refused fsync: Bad"
        if number == 0:
            points["durable_dsync_1_us"]["reason"] = "stopped after 1000 lines: Full"
        repeat["durable"] = {"seconds": 0.5, "points": points, "reason": None}
        repeats.append(repeat)
    from_sample = sample_record([dict(sample_record()["repeats"][0], **r) for r in repeats])
    return upgrade(from_sample)


class Block(unittest.TestCase):
    def test_each_point_its_spread_counts_and_reasons(self):
        record = durable_record([1.0, 3.0, 2.0])
        self.assertEqual(check_record(record), [])
        rows = durable_rows(record)
        self.assertEqual(len(rows), 11)
        first, fsync_1000, dsync = rows[0], rows[8], rows[10]
        self.assertEqual(
            first,
            {
                "method": "fdatasync",
                "lines_per_sync": 1,
                "summary": (2.0, 1.0, 3.0),
                "lines": 1001,
                "syncs": 100,
                "reasons": [],
            },
        )
        # Refused in one repeat: the others' figures, and the reason said.
        self.assertEqual(fsync_1000["summary"], (13.5, 9.0, 18.0))
        self.assertEqual(fsync_1000["reasons"], ["the file system refused fsync: Bad"])
        self.assertEqual((dsync["method"], dsync["lines_per_sync"]), ("O_DSYNC", 1))
        printed = "\n".join(to_markdown(durable_blocks(record)))
        self.assertIn(
            "Durable lines (fdatasync after every K lines, or O_DSYNC): each point 0.5 s a "
            "repeat; lines and syncs a repeat's median.",
            printed,
        )
        self.assertIn("| fdatasync | 1 | 2 (1–3) | 1001 | 100 |  |", printed)
        self.assertIn(
            "| O_DSYNC | 1 | 22 (11–33) | 1001 | 100 | stopped after 1000 lines: Full |", printed
        )
        self.assertIn(printed, "\n".join(report_lines(record)))

    def test_a_record_without_durable_lines_shows_no_block(self):
        record = upgrade(sample_record())
        self.assertEqual(durable_blocks(record), [])
        self.assertNotIn("Durable lines", "\n".join(report_lines(record)))


def found(fdatasync, fsync=(300, 30, 3, 0.3, 0.03), flushed_ms=33000):
    """A record's parts the headline reads, of one repeat: the medians of the points,
    fdatasync's and fsync's for K 1 to 10000, and the ID run's time (33 s: 330 ns for
    each of its 10^8 lines)."""
    median = dict(zip(DURABLE, list(fdatasync) + list(fsync) + [250]), id_ms=flushed_ms)
    points = {key: {"lines": 1, "syncs": 1, "reason": None} for key in DURABLE}
    return {
        "raw_bytes": 6_854_989_100,
        "limit_write_calls": {"id": 100_000_000},
        "median": median,
        "min": median,
        "max": median,
        "repeats": [{"durable": {"seconds": 1, "points": points, "reason": None}}],
    }


class Headline(unittest.TestCase):
    def test_from_how_many_lines_a_sync_a_durable_line_is_within_twice_a_flushed_one(self):
        lead = "A durable line (fdatasync after each) costs 100 µs here against 0.3 µs for a "
        cases = [
            # 0.001 µs either side of twice the flushed line (0.33 µs): within, and not.
            ((100, 10, 0.659, 0.5, 0.4), "from 100 lines a sync it is within twice"),
            ((100, 10, 0.661, 0.5, 0.4), "from 1000 lines a sync it is within twice"),
            (
                (100, 10, 5, 1, 0.661),
                "it is not within twice the flushed one even at 10000 lines a sync.",
            ),
        ]
        for costs, said in cases:
            with self.subTest(costs=costs):
                line = durable_headline(found(costs))
                self.assertTrue(line.startswith(lead + "flushed one, 303 times as much; "), line)
                self.assertIn(said, line)
        # fdatasync refused: fsync's points.
        self.assertEqual(
            durable_headline(found((None, 10, 5, 1, 0.5))),
            "A durable line (fsync after each) costs 300 µs here against 0.3 µs for a flushed "
            "one, 909 times as much; from 1000 lines a sync it is within twice the flushed one.",
        )
        # Within twice from the first line (a sync costing nothing, as on a tmpfs), and
        # a ratio under 10 given to a tenth.
        self.assertEqual(
            durable_headline(found((0.5, 0.4, 0.4, 0.4, 0.4))),
            "A durable line (fdatasync after each) costs 0.5 µs here against 0.3 µs for a "
            "flushed one, 1.5 times as much; with a sync after every line it is within twice "
            "the flushed one.",
        )
        self.assertIsNone(durable_headline(upgrade(sample_record())))

    def test_within_twice_is_uncertain_where_that_points_repeats_spread_beyond_the_limit(self):
        # Within twice from 1000 lines a sync by its median, 0.5 µs, its repeats 0.5 ± half:
        # they spread twice that share, against the spread warning's 70 %, 2 points either
        # side of it.
        ending = "from 1000 lines a sync it is within twice the flushed one"
        for half, said in (
            (0.34, f"; {ending}."),
            (
                0.36,
                f"; {ending}, uncertain: its repeats spread over 72% of their median "
                "(over 70%).",
            ),
        ):
            with self.subTest(spread=2 * half):
                record = found((100, 10, 5, 0.5, 0.4))
                record["min"], record["max"] = dict(record["median"]), dict(record["median"])
                record["min"]["durable_fdatasync_1000_us"] = 0.5 * (1 - half)
                record["max"]["durable_fdatasync_1000_us"] = 0.5 * (1 + half)
                line = durable_headline(record)
                self.assertTrue(line.endswith(said), line)
                self.assertEqual(line.count("uncertain"), said.count("uncertain"), line)

    def test_each_cost_with_its_range_and_uncertain_beyond_the_spread_warnings_limit(self):
        # fdatasync/1's repeats at 1 ± share µs: their spread twice that share of the
        # median, against the spread warning's 70 %, 2 points either side of it.
        for half, spread, said in (
            (0.34, "1 (0.7–1.3)", ""),
            (
                0.36,
                "1 (0.6–1.4)",
                ", uncertain: the durable line's repeats spread over 72% of their median "
                "(over 70%)",
            ),
        ):
            with self.subTest(spread=2 * half):
                record = durable_record([1 - half, 1.0, 1 + half])
                line = durable_headline(record)
                self.assertTrue(
                    line.startswith(
                        f"A durable line (fdatasync after each) costs {spread} µs here against "
                        f"0.3 (0.3–0.3) µs for a flushed one, 3.0 times as much{said}; "
                    ),
                    line,
                )
                warned = [w["message"] for w in record["warnings"] if w["kind"] == "spread"]
                self.assertEqual(
                    any(m.startswith("durable_fdatasync_1_us spreads") for m in warned),
                    bool(said),
                    warned,
                )


if __name__ == "__main__":
    unittest.main()
