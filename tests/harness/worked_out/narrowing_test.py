"""Tests of harness.worked_out.narrowing: a batch run until clear's ID run, round by
round, as the chart draws it."""

import unittest

from fixtures import SAMPLE_FIGURES, sample_record
from harness.basics.sequential import until_clear_block
from harness.shown.comparison.narrowing import narrowing_data
from harness.worked_out.narrowing import narrowing_rows

# B's ID run against A's in each of 8 rounds: about 10 % slower, scattered.
RATIOS = (1.12, 1.08, 1.10, 1.13, 1.07, 1.11, 1.09, 1.10)


def batch(ratios, until_clear=None):
    """Two records of one batch, A's ID run 30 s each round, B's by the ratios."""
    block = {
        "id": "00000000000000bb",
        "seed": 1,
        "setups": ["release", "libcxx"],
        "setup": 1,
        "interleave": "setup",
        "repeats": [{"order": [1, 2], "place": 1, "started": "2026-12-20T12:00:00Z"}] * len(ratios),
    }
    if until_clear:
        block["until_clear"] = until_clear
    records = []
    for setup, scale in ((1, [1.0] * len(ratios)), (2, ratios)):
        repeats = [
            dict(SAMPLE_FIGURES, id_ms=round(30000 * s), order="idbench first") for s in scale
        ]
        records.append(sample_record(repeats, batch=dict(block, setup=setup)))
    return records


class Narrowing(unittest.TestCase):
    def test_each_round_from_the_fifth_at_its_looks_level(self):
        # Budget 8: looks at 5, 6, 7 and 8; stopped by its budget at 8.
        records = batch(RATIOS, until_clear_block(8, 8, "budget"))
        rows = narrowing_rows(records)
        self.assertEqual([row["round"] for row in rows], [5, 6, 7, 8])
        self.assertEqual([row["look"] for row in rows], [True] * 4)
        # (5/8)³ of 0.05 at the first look; the last round at what the looks left.
        self.assertAlmostEqual(rows[0]["alpha"], 0.05 * 125 / 512)
        self.assertAlmostEqual(rows[-1]["alpha"], 0.05 * (1 - (7 / 8) ** 3))
        shown = [
            (round(r["ratio"], 4), round(r["low"], 4), round(r["high"], 4), r["verdict"])
            for r in rows
        ]
        # The paired t interval of the log ratios at each round's alpha, as worked out
        # apart with scipy.stats.t; slower by at least 5 % from the first look on.
        self.assertEqual(
            shown,
            [
                (1.0998, 1.0513, 1.1504, "higher"),
                (1.1015, 1.0628, 1.1415, "higher"),
                (1.0998, 1.0714, 1.129, "higher"),
                (1.0998, 1.0779, 1.1222, "higher"),
            ],
        )

    def test_between_looks_the_next_looks_level_and_no_rows_outside_a_batch(self):
        records = batch(RATIOS, until_clear_block(20, 8, "interrupted"))
        rows = narrowing_rows(records)
        # Budget 20: looks at 5, 8, 13, 20; rounds 6 and 7 at the level of the look at 8.
        self.assertEqual([row["look"] for row in rows], [True, False, False, True])
        self.assertEqual(rows[1]["alpha"], rows[2]["alpha"])
        self.assertAlmostEqual(rows[1]["alpha"], 0.05 * ((8 / 20) ** 3 - (5 / 20) ** 3))
        self.assertEqual(narrowing_rows(batch(RATIOS[:4], until_clear_block(8, 4, "time"))), [])
        apart = batch(RATIOS)
        apart[1]["batch"] = dict(apart[1]["batch"], id="00000000000000cc")
        self.assertEqual(narrowing_rows(apart), [])

    def test_the_charts_data_rows(self):
        rows = narrowing_rows(batch(RATIOS, until_clear_block(20, 8, "interrupted")))
        self.assertEqual(
            narrowing_data(rows),
            [
                # At 5 repeats the first look's 0.05 / 64: its interval holds no change.
                "1 5.00 1.0998 0.9999 1.2096 1",
                "1 6.00 1.1015 1.0492 1.1563 0",
                "1 7.00 1.0998 1.0596 1.1415 0",
                "1 8.00 1.0998 1.0832 1.1168 1",
            ],
        )


if __name__ == "__main__":
    unittest.main()
