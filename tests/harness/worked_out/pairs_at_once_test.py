"""Tests of a batch of pairs at once worked out and shown (harness.worked_out.pairs_at_once,
harness.shown.pairs_at_once): the ID run's spread, its intra-round correlation and its
change on the round means, of its elapsed time and of the time it held its CPU, from
records made from docs/builds-duet-*.json."""

import json
import math
import unittest

from fixtures import pairs_at_once_records
from harness import ROOT
from harness.recorded.record import load
from harness.shown.chart import comparison_plot_script, plot_script
from harness.shown.finding import limits_line, repeats_said
from harness.shown.report import report_lines
from harness.worked_out.verdicts import figure_rows
from harness.shown.pairs_at_once import agreement_rows, pairs_lines
from harness.worked_out.narrowing import narrowing_rows
from harness.worked_out.pairs_at_once import pairs_at_once

DOCS = ROOT / "docs"


class PairsAtOnce(unittest.TestCase):
    # Three rounds of two pairs, B's ID run from 1.0 to 1.7 times A's 1000 s.
    logs = [math.log(1.5), math.log(1.7), math.log(1.2), math.log(1.6), math.log(1.5), 0.0]
    rounds = [1, 1, 2, 2, 3, 3]

    def test_the_time_a_run_held_its_cpu_cancels_its_waiting_for_one(self):
        # B waited for a CPU all that it took beyond A: it held its CPU as long as A.
        waited = [1_000_000 * (math.exp(log) - 1) for log in self.logs]
        baseline, other = pairs_at_once_records(self.logs, self.rounds, waited)
        elapsed, held = pairs_at_once(baseline, other)
        self.assertEqual((elapsed.pairs, elapsed.rounds), (6, 3))
        # The spread is the standard deviation of the six logs.
        mean = sum(self.logs) / 6
        spread = math.sqrt(sum((x - mean) ** 2 for x in self.logs) / 5)
        self.assertAlmostEqual(elapsed.spread, spread, places=12)
        self.assertEqual(elapsed.change["test"], "round means t")
        # Round means of the logs: (ln 1.5 + ln 1.7)/2, (ln 1.2 + ln 1.6)/2, ln 1.5 / 2.
        means = [(self.logs[i] + self.logs[i + 1]) / 2 for i in (0, 2, 4)]
        self.assertAlmostEqual(elapsed.change["ratio"], math.exp(sum(means) / 3), places=9)
        # Held: every pair alike, so no change and no spread at all.
        self.assertAlmostEqual(held.change["ratio"], 1.0, places=9)
        self.assertAlmostEqual(held.spread, 0.0, places=9)
        self.assertEqual(held.change["verdict"], "alike")

    def test_its_line_says_the_rounds_the_spread_the_correlation_and_the_held_verdict(self):
        waited = [0.0] * 6  # nothing waited: held and elapsed agree
        records = pairs_at_once_records(self.logs, self.rounds, waited)
        (line,) = pairs_lines(["A", "B"], records)
        found = pairs_at_once(*records)
        self.assertTrue(line.startswith("Pairs at once: 3 rounds of 2 pairs; B's ID run's"))
        self.assertIn(f"spread {found[0].spread:.1%}", line)
        self.assertIn("so the verdict is drawn from the round means (round means t)", line)
        estimate, low, high = found[0].correlation
        self.assertIn(f"correlation {estimate:.2f} ({low:.2f} to {high:.2f})", line)
        self.assertIn("On the time it held its CPU", line)
        # Records of one pair a round or of several batches have no such line.
        one_pair = json.loads(json.dumps(records))
        for record in one_pair:
            record["batch"]["pairs"] = 1
        self.assertEqual(pairs_lines(["A", "B"], one_pair), [])
        other_batch = json.loads(json.dumps(records))
        other_batch[1]["batch"]["id"] = "0" * 16
        self.assertEqual(pairs_lines(["A", "B"], other_batch), [])

    def test_a_row_for_each_aa_batch_with_its_waiting_share(self):
        # B waited a tenth of its ID runs' time, A nothing: a twentieth of all of it.
        logs = [0.0] * 6
        records = pairs_at_once_records(logs, self.rounds, [100_000.0] * 6)
        (row,) = agreement_rows([("docs/aa-x-1.json", "docs/aa-x-2.json")], [records])
        self.assertEqual(row[:5], ["aa-x", "2", "3", "1000.0 (1000.0–1000.0)", "5.0%"])
        self.assertEqual(row[5], "0.0%")  # no spread of the elapsed times at all
        self.assertTrue(row[7].endswith("alike"), row)
        self.assertEqual(row[8], "0.0%")
        for record in records:  # one pair a round: each repeat its own, the paired t
            record["batch"]["pairs"] = 1
            for place in record["batch"]["repeats"]:
                place.update(round=None, pair=1)
        (row,) = agreement_rows([("a-1.json", "a-2.json")], [records])
        self.assertEqual(row[1:3], ["1", "6"])
        self.assertIn("alike", row[7])
        for record in records:  # no duet: no row
            record["batch"]["interleave"] = "setup"
        self.assertEqual(agreement_rows([("a-1.json", "a-2.json")], [records]), [])


class TheTimeHeldTwoWays(unittest.TestCase):
    def test_elapsed_less_waiting_is_the_cpu_time_the_process_clock_counted(self):
        # Two ways to the time an ID run held its CPU: its elapsed time less its
        # run-queue delay (schedstat), and its own CPU clock. On the null sink it never
        # blocks, so they agree within 0.1 % in every run, under the planted load too; a
        # delay counted twice or not at all would be a quarter of the time off there.
        for name in ("aa-pairs7-fixed-loaded", "aa-pairs7-loaded", "aa-pairs7-quiet"):
            for side in (1, 2):
                record = load(DOCS / f"{name}-{side}.json")
                for repeat in record["repeats"]:
                    if repeat["id_ms"] is None:  # the limits' round
                        continue
                    run = repeat["counters"]["runs"]["id"]
                    held = repeat["id_ms"] - run["run_delay_ms"]
                    with self.subTest(record=f"{name}-{side}", held=held):
                        self.assertLess(abs(held - run["cpu_ms"]) / run["cpu_ms"], 0.001)


class TheAnswerRoundByRound(unittest.TestCase):
    def test_a_batch_of_pairs_at_once_narrows_at_each_rounds_end_by_its_round_means(self):
        # The README's question measured here: 4 rounds of 7 pairs, then the limits alone.
        records = [load(DOCS / f"builds-pairs-{n}.json") for n in (1, 2)]
        rows = narrowing_rows(records)
        self.assertEqual([row["round"] for row in rows], [7, 14, 21, 28])
        self.assertEqual([row["look"] for row in rows], [True, True, False, True])
        self.assertIsNone(rows[0]["low"])  # one round: too few for its round means
        self.assertEqual(rows[-1]["verdict"], "higher")
        self.assertEqual(
            limits_line(records[0]),
            "The limits' figures, and those made from them, are judged on 1 of 5 rounds: the "
            "limits ran once, in a round of their own after idbench's; idbench's on 4 of 5 "
            "rounds. One round of pairs at once: too few for their verdicts, which come from the "
            "means of 2 rounds or more (--limits looks or every runs the limits in more).",
        )

    def test_one_round_of_the_limits_is_said_too_few_for_pairs_at_once_alone(self):
        def record(pairs, limit_rounds):
            # Three rounds of idbench, the limits in the first limit_rounds of them.
            absent = {"programs": ["raw_limit", "id_write_limit", "id_lookup_limit"]}
            repeats = [
                {"absent": None if round_ <= limit_rounds else absent}
                for round_ in (1, 2, 3)
                for _ in range(pairs)
            ]
            places = [{"round": round_} for round_ in (1, 2, 3) for _ in range(pairs)]
            return {"repeats": repeats, "batch": {"pairs": pairs, "repeats": places}}

        said = "too few for their verdicts, which come from the means of 2 rounds or more"
        for pairs, limit_rounds, expected in ((7, 1, True), (7, 2, False), (1, 1, False)):
            with self.subTest(pairs=pairs, limit_rounds=limit_rounds):
                line = limits_line(record(pairs, limit_rounds))
                self.assertIn(f"judged on {limit_rounds} of 3 rounds", line)
                self.assertEqual(said in line, expected, line)

    def test_the_titles_count_the_repeats_each_side_ran(self):
        # 4 rounds of 7 pairs of idbench, then one of the limits alone.
        records = [load(DOCS / f"builds-pairs-{n}.json") for n in (1, 2)]
        names = [str(DOCS / f"builds-pairs-{n}.json") for n in (1, 2)]
        said = "median of 28 repeats each, the limits' of 7, min–max whiskers"
        script = comparison_plot_script(names, records, "c.svg", figure_rows(records))
        self.assertIn(said, script)
        self.assertIn(
            "median of 28 repeats, the limits' of 7, min–max", plot_script(records[0], "r.svg")
        )
        self.assertIn(
            "median of 28 interleaved repeats, the limits' of 7, minimum–maximum",
            "\n".join(report_lines(records[0])),
        )
        every = {"absent": None}
        idbench_alone = {"absent": {"programs": ["raw_limit", "id_write_limit", "id_lookup_limit"]}}
        cases = [
            ("every repeat ran both", [[every] * 5], ("5", "")),
            (
                "limits at the looks",
                [[every] * 2 + [idbench_alone] * 3],
                ("5", ", the limits' of 2"),
            ),
            ("records that differ", [[every] * 5, [every] * 6], ("5 and 6", "")),
            ("three that differ", [[every] * 5, [every] * 1, [every] * 6], ("1–6", "")),
        ]
        for name, repeats, expected in cases:
            with self.subTest(name):
                made = [{"repeats": list(r)} for r in repeats]
                self.assertEqual(repeats_said(made), expected)


if __name__ == "__main__":
    unittest.main()
