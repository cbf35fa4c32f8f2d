"""Tests of harness.stats: each change's estimate and interval, the verdict's rule, and
Holm's step-down over a comparison."""

import math
import statistics
import unittest

import numpy as np
from scipy import stats as scipy_stats

from harness import stats


def change(p, ratio=1.0, low=0.9, high=1.1, test="paired t"):
    return {"test": test, "ratio": ratio, "low": low, "high": high, "p": p, "verdict": None}


class Intervals(unittest.TestCase):
    def test_a_paired_change_is_the_t_interval_of_the_log_ratios(self):
        ratios = [1.1, 1.2, 1.05, 1.3, 1.15]
        logs = [math.log(r) for r in ratios]
        # By hand: mean ± t(0.975, 4) × s / √5 of the logarithms, back as ratios.
        mean, half = statistics.fmean(logs), 2.7764451 * statistics.stdev(logs) / math.sqrt(5)
        ratio, low, high, p = stats.paired_changes(logs)
        self.assertAlmostEqual(float(ratio), math.exp(mean), places=12)
        self.assertAlmostEqual(float(low), math.exp(mean - half), places=6)
        self.assertAlmostEqual(float(high), math.exp(mean + half), places=6)
        self.assertAlmostEqual(float(p), scipy_stats.ttest_rel(logs, [0] * 5).pvalue, places=12)

    def test_an_unpaired_change_is_the_hodges_lehmann_estimate_and_its_exact_interval(self):
        # Every ratio of b to a is a power of 2: 2^(j − i + 1) for i, j from 0 to 4, the
        # exponents -3..5 taken 1, 2, 3, 4, 5, 4, 3, 2, 1 times. The median of the 25 is
        # 2^1; with 5 and 5 the interval's ends are the 3rd from either end: 2^-2, 2^4.
        a, b = [1, 2, 4, 8, 16], [2, 4, 8, 16, 32]
        ratio, low, high, p = stats.unpaired_changes(a, b)
        self.assertAlmostEqual(float(ratio), 2.0)
        self.assertAlmostEqual(float(low), 0.25)
        self.assertAlmostEqual(float(high), 16.0)

    def test_the_exact_mann_whitney_distribution(self):
        counts = stats.mann_whitney_counts(5, 5)
        self.assertEqual(sum(counts), 252)  # C(10, 5) orderings
        self.assertEqual(counts[:4], (1, 1, 2, 3))
        self.assertEqual(counts, counts[::-1])
        # Its tail is scipy's exact p: U = 5 of 25 (10 beats each of the five), two-sided
        # 2 × (1 + 1 + 2 + 3 + 5 + 7) / 252.
        a, b = [1, 2, 3, 4, 10], [5, 6, 7, 8, 9]
        test = scipy_stats.mannwhitneyu(a, b, method="exact")
        self.assertEqual(test.statistic, 5)
        self.assertAlmostEqual(test.pvalue, 2 * 19 / 252)
        self.assertEqual(sum(counts[:6]), 19)
        # The interval's rank: one more than the tables' critical value of U (two-sided,
        # 0.05) for 5/5, 8/8, 10/10, 20/20 and 5/8.
        for n, m, k in ((5, 5, 3), (8, 8, 14), (10, 10, 24), (20, 20, 128), (5, 8, 7)):
            with self.subTest(n=n, m=m):
                self.assertEqual(stats.interval_rank(n, m), k)
        self.assertEqual(stats.interval_rank(2, 2), 0)  # no interval: infinite ends

    def test_the_interval_excludes_no_change_where_the_exact_test_rejects(self):
        rng = np.random.default_rng(7)
        a, b = rng.lognormal(0, 0.1, (400, 6)), rng.lognormal(0.08, 0.1, (400, 6))
        ratio, low, high, p = stats.unpaired_changes(a, b)
        beyond = (low > 1) | (high < 1)
        # 6 and 6: P(U <= 5) = 19/924 is the tail the interval leaves out on each side.
        self.assertTrue(np.array_equal(beyond, p <= 2 * 19 / 924 + 1e-12))
        self.assertGreater(beyond.sum(), 50)


class Verdicts(unittest.TestCase):
    def test_the_verdict_from_the_interval_the_minimum_and_the_adjusted_p(self):
        cases = [
            # ratio, low, high, adjusted p, minimum, verdict
            (1.25, 1.1, 1.4, 0.01, 0.25, "higher"),  # at least the minimum: exactly it
            (0.75, 0.6, 0.9, 0.01, 0.25, "lower"),
            (1.05, 1.01, 1.09, 0.01, 0.05, "higher"),
            (1.0499, 1.01, 1.09, 0.01, 0.05, "no clear difference"),
            (0.95, 0.91, 0.99, 0.01, 0.05, "lower"),
            (1.2, 1.1, 1.3, 0.05, 0.05, "no clear difference"),  # Holm's p not below 0.05
            (1.2, 0.99, 1.3, 0.01, 0.05, "no clear difference"),  # the interval holds 1
            (1.02, 1.01, 1.0499, 0.01, 0.05, "alike"),  # real, but shown to be small
            (1.0, 0.9501, 1.0499, 0.9, 0.05, "alike"),
            (1.0, 0.96, 1.05, 0.9, 0.05, "no clear difference"),  # not wholly inside
            (1.0, 0.94, 1.04, 0.9, 0.05, "no clear difference"),
            (1.0, 1.0, 1.0, 1.0, 0.0, "no clear difference"),  # no minimum: never alike
        ]
        for ratio, low, high, adjusted, minimum, expected in cases:
            with self.subTest(ratio=ratio, low=low, high=high, adjusted=adjusted):
                self.assertEqual(str(stats.verdicts(ratio, low, high, adjusted, minimum)), expected)

    def test_holm_over_the_whole_comparison(self):
        # Ten figures, nine far from a difference: the tenth needs p < 0.05 / 10.
        for p, expected in ((0.0049, "higher"), (0.0051, "no clear difference")):
            with self.subTest(p=p):
                family = [change(p, 1.2, 1.1, 1.3)] + [change(0.9) for _ in range(9)]
                decided = stats.decide(family, stats.min_changes())
                self.assertEqual(decided[0]["verdict"], expected)
                self.assertAlmostEqual(decided[0]["adjusted_p"], p * 10)
                self.assertEqual(decided[0]["min_change"], 0.05)
        # The minimum of each kind goes with its test; --min-change sets both.
        unpaired = change(0.001, 1.2, 1.1, 1.3, test="Mann-Whitney U")
        self.assertEqual(stats.decide([unpaired], stats.min_changes())[0]["min_change"], 0.35)
        # 1.2 (1.1–1.3): wholly within the 35 % of two unpaired records.
        self.assertEqual(stats.decide([unpaired], stats.min_changes())[0]["verdict"], "alike")
        decided = stats.decide([dict(unpaired, verdict=None)], stats.min_changes(0.1))
        self.assertEqual(decided[0]["verdict"], "higher")

    def test_the_vectorised_holm_is_statsmodels_holm(self):
        self.assertEqual(stats.holm([0.01, 0.04, 0.03]), [0.03, 0.06, 0.06])
        rng = np.random.default_rng(3)
        families = rng.uniform(0, 0.2, (40, 10)) ** 2
        families[:, 3] = families[:, 4]  # ties, too
        vectorised = stats.holm_vectorised(families)
        for family, adjusted in zip(families, vectorised):
            self.assertTrue(np.allclose(stats.holm(list(family)), adjusted, rtol=0, atol=1e-15))


if __name__ == "__main__":
    unittest.main()
