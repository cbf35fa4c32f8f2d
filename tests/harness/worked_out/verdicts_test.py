"""Tests of the verdicts worked out (harness.worked_out.verdicts): that a verdict's words
agree with the interval printed beside it, over the comparisons of every committed record,
over simulated comparisons, and for the changes a new user tries first (records made from
docs/bench-null.json)."""

import itertools
import json
import re
import unittest


from fixtures import pairs_at_once_records
from harness import ROOT
from harness.worked_out.verdicts import figure_rows
from harness.worked_out.comparison import check_comparison, comparison_data
from harness.commands import simulate
from harness.worked_out.simulation import model as simulate_model
from harness.recorded.figures.table import BY_KEY
from harness.recorded.record import RecordError, load
from harness.basics.stats import MIN_CHANGE, paired_changes, welch_changes
from harness.basics.text import change_text, verdict_text

DOCS = ROOT / "docs"


def disagreement(found, words):
    """What is wrong with a verdict's words beside its interval; None when they agree."""
    if found["low"] is None:
        return None
    text = verdict_text(found, words)
    holds_one = found["low"] <= 1 <= found["high"]
    if "could hide" in text and not holds_one:
        return f"'could hide' beside {change_text(found)}"
    if "no clear difference" in text and not holds_one:
        return f"'no clear difference' beside {change_text(found)}"
    if holds_one and text.startswith((words[0], words[1])):
        return f"a change beside {change_text(found)}"
    alike = re.match(r"alike within ±([\d.]+)%", text)
    if (
        alike
        and not 1 - float(alike[1]) / 100
        < found["low"]
        <= found["high"]
        < 1 + float(alike[1]) / 100
    ):
        return f"'{alike[0]}' beside {change_text(found)}"
    return None


def records_of_docs():
    found = []
    for path in sorted(DOCS.glob("*.json")):
        try:
            found.append((path.name, load(path)))
        except RecordError:
            continue  # not a bench record (the platforms' runs)
    return found


def with_id_times(record, times):
    """The record with its repeats' ID times replaced, in order."""
    changed = json.loads(json.dumps(record))
    for repeat, value in zip(changed["repeats"], times):
        repeat["id_ms"] = value
    return changed


class WordsAgreeWithIntervals(unittest.TestCase):
    def test_every_comparison_of_committed_records(self):
        records = records_of_docs()
        self.assertGreater(len(records), 20)
        checked = 0
        for (first, a), (second, b) in itertools.combinations(records, 2):
            if a["raw_bytes"] != b["raw_bytes"] or a["id_bytes"] != b["id_bytes"]:
                continue
            for row in figure_rows([a, b], across_machines=True):
                found = row["others"][0]["verdict"]
                with self.subTest(records=(first, second), figure=row["figure"].key):
                    self.assertIsNone(disagreement(found, row["figure"].words))
                checked += found["low"] is not None
        self.assertGreater(checked, 1000)

    def test_every_simulated_comparison(self):
        pairs = [tuple(load(ROOT / n) for n in pair) for pair in simulate.DEFAULT_BATCHES]
        machine = simulate.machine_of(pairs)
        keys = [figure.key for figure in simulate_model.SIMULATED]
        primary = keys.index("id_ms")
        for paired, repeats, change in itertools.product((True, False), (5, 20), (0, 0.05, 0.2)):
            logs = simulate_model.simulated_logs(machine, paired, repeats, change, 300, 3)
            names, _ = simulate_model.judged(logs, paired, MIN_CHANGE)
            base, other = logs["id_ms"]
            found = (
                paired_changes(other - base, 0.95) if paired else welch_changes(base, other, 0.95)
            )
            for seed in range(300):
                judged = {
                    "verdict": str(names[seed, primary]),
                    "ratio": float(found[0][seed]),
                    "low": float(found[1][seed]),
                    "high": float(found[2][seed]),
                    "p": float(found[3][seed]),
                    "adjusted_p": float(found[3][seed]),
                    "test": "paired t" if paired else "Welch t",
                    "min_change": MIN_CHANGE,
                    "confidence": 0.95,
                }
                with self.subTest(paired=paired, repeats=repeats, change=change, seed=seed):
                    self.assertIsNone(disagreement(judged, BY_KEY["id_ms"].words))

    def test_the_checker_sees_what_it_must(self):
        words = BY_KEY["id_ms"].words
        found = {"ratio": 2.0, "low": 1.87, "high": 2.14, "p": 0.008, "adjusted_p": 0.079}
        found.update(test="Welch t", min_change=0.35, confidence=0.95)
        for verdict in ("no clear difference", "alike"):
            with self.subTest(verdict=verdict):
                self.assertIsNotNone(disagreement(dict(found, verdict=verdict), words))
        self.assertIsNone(disagreement(dict(found, verdict="higher"), words))
        self.assertIsNotNone(disagreement(dict(found, verdict="higher", low=0.99), words))


class WhatANewUserTriesFirst(unittest.TestCase):
    """Two separate records of 5 repeats each, made from docs/bench-null.json."""

    def setUp(self):
        self.record = load(DOCS / "bench-null.json")
        self.assertEqual(len(self.record["repeats"]), 5)

    def verdict(self, first, second):
        rows = figure_rows([first, second])
        return next(row for row in rows if row["figure"].key == "id_ms")["others"][0]["verdict"]

    def test_an_id_run_twice_as_slow_is_slower(self):
        times = [repeat["id_ms"] for repeat in self.record["repeats"]]
        found = self.verdict(self.record, with_id_times(self.record, [2 * t for t in times]))
        self.assertEqual(found["verdict"], "higher")
        self.assertEqual(change_text(found), "2.00× (1.86–2.15; 95 %)")
        # Twice as slow is beyond the 35 % separate runs have drifted by: no caveat.
        self.assertIsNone(found.get("drift"))

    def test_a_clean_20_percent_change_is_a_change_with_the_drift_caveat(self):
        times = [40000, 40040, 40080, 40120, 40160]
        first = with_id_times(self.record, times)
        found = self.verdict(first, with_id_times(self.record, [t * 1.2 for t in times]))
        self.assertEqual(found["verdict"], "higher")
        self.assertEqual(
            verdict_text(found, BY_KEY["id_ms"].words),
            "slower; separate runs here have drifted by up to 35%: confirm in one batch with "
            "`bench/run.sh --preset A,B` (Welch t, p < 0.001, family p < 0.001; rank check "
            "p = 0.008)",
        )
        self.assertEqual(change_text(found), "1.20× (1.20–1.20; 95 %)")

    def test_a_1_percent_change_is_not_slower_at_the_default_minimum(self):
        times = [40000, 40020, 40040, 40060, 40080]  # spread by 0.2 %
        first = with_id_times(self.record, times)
        cases = (
            (1.01, "alike"),
            (1.04, "alike"),
            # Clear, not wholly within ±5 %, yet under it: never "slower" on its own.
            (1.0499, "higher, below the minimum"),
            (1.051, "higher"),
        )
        for factor, expected in cases:
            with self.subTest(factor=factor):
                other = with_id_times(self.record, [t * factor for t in times])
                self.assertEqual(self.verdict(first, other)["verdict"], expected)


class PairsAtOnce(unittest.TestCase):
    """A duet of two pairs a round (made from docs/builds-duet-*.json): the ID run tested
    by its round means, the comparison naming the test."""

    def id_change(self, records):
        rows = figure_rows(records)
        return next(row for row in rows if row["figure"].key == "id_ms")["others"][0]["verdict"]

    def test_the_round_means_decide_and_the_comparison_names_them(self):
        # Round means 0.2, 0.1, 0.3 (worked by hand in rounds_test): exp(0.2 ± 0.24841).
        logs, rounds = [0.1, 0.3, 0.0, 0.2, 0.2, 0.4], [1, 1, 2, 2, 3, 3]
        records = pairs_at_once_records(logs, rounds)
        found = self.id_change(records)
        self.assertEqual((found["test"], found["confidence"]), ("round means t", 0.95))
        self.assertAlmostEqual(found["low"], 0.952739, places=5)
        self.assertAlmostEqual(found["high"], 1.565826, places=5)
        self.assertEqual(found["verdict"], "no clear difference")
        self.assertIsNone(disagreement(found, BY_KEY["id_ms"].words))
        rows = figure_rows(records)
        document = comparison_data(["a.json", "b.json"], rows, None, 0.05)
        self.assertEqual(check_comparison(document), [])
        change = next(f for f in document["figures"] if f["figure"] == "id_ms")["changes"][0]
        self.assertEqual(change["test"], "round means t")
        self.assertIn("(round means t, p = 0.074", change["words"])

    def test_too_few_rounds_or_pairs_give_no_verdict_and_one_pair_a_round_the_paired_t(self):
        logs = [0.1, 0.3, 0.0, 0.2, 0.2, 0.4]
        cases = [
            ("one round of six", [1] * 6, "round means t", "too few repeats"),
            ("two rounds of two", [1, 1, 2, 2], "round means t", "too few repeats"),
            ("two rounds of three", [1, 1, 1, 2, 2, 2], "round means t", "no clear difference"),
            ("one pair a round", [1, 2, 3, 4, 5, 6], "paired t", "higher"),
        ]
        for name, rounds, test, verdict in cases:
            with self.subTest(name):
                found = self.id_change(pairs_at_once_records(logs[: len(rounds)], rounds))
                self.assertEqual((found["test"], found["verdict"]), (test, verdict))


if __name__ == "__main__":
    unittest.main()
