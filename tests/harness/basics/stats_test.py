"""Tests of harness.basics.stats: each change's estimate and interval, the verdict's rule, and
Holm's step-down over a comparison."""

import math
import statistics
import unittest

import numpy as np
from scipy import stats as scipy_stats

from harness.basics import stats


def pairs(mean, spread, count=5):
    """The logarithms of `count` pair ratios about `mean`, `spread` apart in even steps."""
    return [mean + spread * (i - (count - 1) / 2) for i in range(count)]


class Intervals(unittest.TestCase):
    def test_a_paired_change_is_the_t_interval_of_the_log_ratios(self):
        ratios = [1.1, 1.2, 1.05, 1.3, 1.15]
        logs = [math.log(r) for r in ratios]
        # By hand: mean ± t × s / √5 of the logarithms, back as ratios; t(0.975, 4) and,
        # for a family of two, t(0.99375, 4).
        mean, error = statistics.fmean(logs), statistics.stdev(logs) / math.sqrt(5)
        for confidence, t in ((0.95, 2.7764451), (0.975, 3.4954069)):
            with self.subTest(confidence=confidence):
                ratio, low, high, p = stats.paired_changes(logs, confidence)
                self.assertAlmostEqual(float(ratio), math.exp(mean), places=12)
                self.assertAlmostEqual(float(low), math.exp(mean - t * error), places=6)
                self.assertAlmostEqual(float(high), math.exp(mean + t * error), places=6)
                test = scipy_stats.ttest_1samp(logs, 0.0)
                self.assertAlmostEqual(float(p), test.pvalue, places=12)
                ends = test.confidence_interval(confidence)
                self.assertAlmostEqual(float(low), math.exp(ends.low), places=12)

    def test_an_unpaired_change_is_welchs_interval_of_the_logarithms(self):
        a, b = [100, 104, 98, 101, 97], [120, 131, 118, 125, 140, 122]
        la, lb = np.log(a), np.log(b)
        ratio, low, high, p = stats.welch_changes(la, lb, 0.95)
        self.assertAlmostEqual(float(ratio), math.exp(lb.mean() - la.mean()), places=12)
        test = scipy_stats.ttest_ind(lb, la, equal_var=False)
        self.assertAlmostEqual(float(p), test.pvalue, places=12)
        # Welch–Satterthwaite's degrees of freedom, by hand.
        va, vb = la.var(ddof=1) / 5, lb.var(ddof=1) / 6
        freedom = (va + vb) ** 2 / (va**2 / 4 + vb**2 / 5)
        half = scipy_stats.t.ppf(0.975, freedom) * math.sqrt(va + vb)
        self.assertAlmostEqual(float(low), math.exp(lb.mean() - la.mean() - half), places=12)
        self.assertAlmostEqual(float(high), math.exp(lb.mean() - la.mean() + half), places=12)

    def test_the_interval_excludes_no_change_exactly_where_the_test_rejects(self):
        rng = np.random.default_rng(7)
        for confidence in (0.95, 0.99):
            a, b = rng.lognormal(0, 0.1, (400, 6)), rng.lognormal(0.1, 0.1, (400, 6))
            for found in (
                stats.welch_changes(np.log(a), np.log(b), confidence),
                stats.paired_changes(np.log(b / a), confidence),
            ):
                ratio, low, high, p = found
                beyond = (low > 1) | (high < 1)
                self.assertTrue(np.array_equal(beyond, p < 1 - confidence))
                self.assertGreater(beyond.sum(), 20)

    def test_no_spread_at_all_decides_from_the_data(self):
        for logs, expected in (([0.0] * 5, (1.0, 1.0, 1.0, 1.0)), ([0.2] * 5, None)):
            ratio, low, high, p = (float(v) for v in stats.paired_changes(logs))
            if expected:
                self.assertEqual((ratio, low, high, p), expected)
            else:
                self.assertEqual((low, high, p), (ratio, ratio, 0.0))
        ratio, low, high, p = stats.welch_changes([0.0] * 5, [0.2] * 5)
        self.assertEqual((float(low), float(high), float(p)), (float(ratio),) * 2 + (0.0,))

    def test_the_rank_check(self):
        # Five against five, all higher: 2/252; tied values, the normal approximation.
        self.assertAlmostEqual(stats.rank_check([1, 2, 3, 4, 5], [6, 7, 8, 9, 10]), 2 / 252)
        tied = scipy_stats.mannwhitneyu([6, 6, 7, 8, 9], [1, 1, 2, 3, 4], method="asymptotic")
        self.assertAlmostEqual(stats.rank_check([1, 1, 2, 3, 4], [6, 6, 7, 8, 9]), tied.pvalue)


def change(logs, primary, paired=True):
    """A change to decide from the logarithms of its pair ratios (paired) or of the other
    record's repeats against repeats all of logarithm 0."""
    found = {"test": "paired t" if paired else "Welch t", "primary": primary, "p": None}
    found["logs"] = (np.zeros(len(logs)), np.asarray(logs, float))
    return found


class Verdicts(unittest.TestCase):
    def test_the_verdict_from_the_interval_and_the_minimum(self):
        cases = [
            # ratio, low, high, minimum, verdict
            (1.25, 1.1, 1.4, 0.25, "higher"),  # at least the minimum: exactly it
            (0.75, 0.6, 0.9, 0.25, "lower"),
            # 0.01 % either side of a minimum that no float holds exactly.
            (1.0501, 1.01, 1.09, 0.05, "higher"),
            (1.0499, 1.01, 1.09, 0.05, "higher, below the minimum"),
            (0.9501, 0.91, 0.99, 0.05, "lower, below the minimum"),
            (0.9499, 0.91, 0.99, 0.05, "lower"),
            (1.2, 0.99, 1.3, 0.05, "no clear difference"),  # the interval holds 1
            (1.2, 1.0, 1.3, 0.05, "no clear difference"),  # its end at 1 holds it too
            (1.02, 1.01, 1.0499, 0.05, "alike"),  # real, but shown to be small
            (1.0, 0.9501, 1.0499, 0.05, "alike"),
            (1.0, 0.96, 1.05, 0.05, "no clear difference"),  # not wholly inside
            (1.0, 0.94, 1.04, 0.05, "no clear difference"),
            (1.0, 1.0, 1.0, 0.0, "no clear difference"),  # no minimum: never alike
        ]
        for ratio, low, high, minimum, expected in cases:
            with self.subTest(ratio=ratio, low=low, high=high):
                self.assertEqual(str(stats.verdicts(ratio, low, high, minimum)), expected)

    def test_the_run_times_first_at_their_bonferroni_level_the_rest_after_them(self):
        # Five pairs, 0.02 apart in logarithm: t = mean / (0.02 × √(2.5 / 5)). The edge
        # of a family of two at 0.05: two-sided p = 0.025, t(0.9875, 4).
        edge = scipy_stats.t.isf(0.0125, 4) * 0.02 * math.sqrt(0.5)
        for factor, expected, then in ((1.001, "higher", "higher"), (0.999, None, "not tested")):
            with self.subTest(factor=factor):
                first = [change(pairs(edge * factor, 0.02), True) for _ in range(2)]
                first[1] = change(pairs(0.3, 0.02), True)
                rest = [change(pairs(0.3, 0.02), False) for _ in range(3)]
                stats.decide([first + rest], min_change=0.01)
                self.assertEqual(first[0]["verdict"], expected or "no clear difference")
                self.assertEqual(first[0]["confidence"], 0.975)
                self.assertAlmostEqual(first[0]["adjusted_p"], first[0]["p"] * 2)
                # The three others: one family, tested at 0.05 / 3 once both changed.
                self.assertEqual([c["verdict"] for c in rest], [then] * 3)
                self.assertAlmostEqual(rest[0]["confidence"], 1 - 0.05 / 3)

    def test_each_record_against_the_baseline_gets_its_share(self):
        families = [[change(pairs(0.3, 0.02), True)] for _ in range(4)]
        stats.decide(families)
        for family in families:
            self.assertEqual(family[0]["confidence"], 1 - 0.05 / 4)
            self.assertAlmostEqual(family[0]["adjusted_p"], family[0]["p"] * 4)
        # A look of a batch run until clear: the alpha it spent.
        stats.decide(families, alpha=0.001)
        self.assertAlmostEqual(families[0][0]["confidence"], 1 - 0.001 / 4)
        # Its family p is set against that alpha: p times the 4 that divide it.
        self.assertAlmostEqual(families[0][0]["adjusted_p"], families[0][0]["p"] * 4)

    def test_separate_records_within_their_drift_carry_it(self):
        for mean, drift in ((math.log(1.2), 0.35), (math.log(1.36), None), (math.log(0.7), 0.35)):
            with self.subTest(mean=mean):
                found = change(pairs(mean, 0.001), True, paired=False)
                stats.decide([[found]])
                self.assertIn(found["verdict"], ("higher", "lower"))
                self.assertEqual(found.get("drift"), drift)
        # Within one batch there is no such drift to speak of.
        found = change(pairs(math.log(1.2), 0.001), True)
        stats.decide([[found]])
        self.assertEqual((found["verdict"], found.get("drift")), ("higher", None))


if __name__ == "__main__":
    unittest.main()
