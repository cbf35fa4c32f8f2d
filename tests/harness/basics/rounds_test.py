"""Tests of pairs measured several at once (harness.basics.rounds): the intra-round
correlation on made-up rounds whose answer is worked by hand, the round means' test on a
tiny case, and the looks' shares of alpha when the budget is not whole rounds."""

import math
import unittest

from harness.basics import rounds, sequential, stats


class IntraRoundCorrelation(unittest.TestCase):
    def test_made_up_rounds_with_answers_worked_by_hand(self):
        cases = [
            # name, logs, rounds, (estimate, low, high) or None each
            # Each round's pairs alike: all the spread is the rounds'.
            ("pairs alike", [0.1, 0.1, -0.2, -0.2, 0.05, 0.05], [1, 1, 2, 2, 3, 3], (1, 1, 1)),
            # Round means all 0: MSB 0, ICC = −MSW / ((k − 1) MSW) = −1 for k = 2.
            ("means alike", [0.1, -0.1, 0.2, -0.2, 0.3, -0.3], [1, 1, 2, 2, 3, 3], (-1, -1, -1)),
            # Means 2, 6, 10: MSB = 2 (16 + 0 + 16) / 2 = 32, MSW = 6 / 3 = 2, ICC 30/34;
            # F = 16 over F(0.975; 2, 3) = 16.044 and times F(0.975; 3, 2) = 39.165.
            ("balanced", [1, 3, 5, 7, 9, 11], [1, 1, 2, 2, 3, 3], (0.88235, -0.00137, 0.99681)),
            # Sizes 3, 1, 2: means 2, 8, 4 about 22/6; MSB = 27.333 / 2, MSW = 10 / 3;
            # k0 = (6 − 14/6) / 2 = 1.8333; ICC = 10.333 / (13.667 + 0.8333 · 3.3333).
            # Sizes 3, 1, 2: means 2, 8, 4 about 22/6; MSB = 27.333 / 2, MSW = 10 / 3;
            # k0 = (6 − 14/6) / 2 = 1.8333; ICC = 10.333 / (13.667 + 0.8333 · 3.3333), its
            # interval by k0 (only about its level): around it.
            ("unbalanced", [0, 2, 4, 8, 3, 5], [1, 1, 1, 2, 3, 3], (0.62838, None, None)),
        ]
        for name, logs, labels, expected in cases:
            with self.subTest(name):
                found = rounds.intra_round_correlation(logs, labels)
                for value, wanted in zip(found, expected):
                    if wanted is not None:
                        self.assertAlmostEqual(value, wanted, places=4)
                self.assertLessEqual(found[1], found[0])
                self.assertLessEqual(found[0], found[2])

    def test_no_answer_without_two_rounds_or_a_round_of_two_pairs(self):
        for labels in ([4, 4, 4], [1, 2, 3]):
            with self.subTest(labels=labels):
                found = rounds.intra_round_correlation([0.1, 0.2, 0.3], labels)
                self.assertEqual(found, (None, None, None))

    def test_the_interval_holds_its_level_of_made_up_correlated_rounds(self):
        import numpy as np

        rng = np.random.default_rng(11)
        labels = np.repeat(np.arange(8), 7)
        held = 0
        for _ in range(400):
            logs = rng.normal(0, math.sqrt(0.3), 8)[labels] + rng.normal(0, math.sqrt(0.7), 56)
            _, low, high = rounds.intra_round_correlation(logs, labels)
            held += low <= 0.3 <= high
        # 95 % of 400 seeds: the binomial margin is ±2.2 %; a fault that halves the
        # interval or drops a degree of freedom falls outside it.
        self.assertGreater(held / 400, 0.92)
        self.assertLess(held / 400, 0.98)


class RoundMeans(unittest.TestCase):
    def test_the_round_means_interval_of_a_tiny_case_by_hand(self):
        # Round means 0.2, 0.1, 0.3: mean 0.2, s 0.1, error 0.1 / √3; t(0.975; 2) 4.30265:
        # exp(0.2 ± 0.24841), p of t = 3.4641 on 2 degrees of freedom.
        logs, labels = [0.1, 0.3, 0.0, 0.2, 0.2, 0.4], [1, 1, 2, 2, 3, 3]
        ratio, low, high, p = (float(v) for v in stats.round_means_changes(logs, labels))
        self.assertAlmostEqual(ratio, 1.221403, places=6)
        self.assertAlmostEqual(low, 0.952739, places=6)
        self.assertAlmostEqual(high, 1.565826, places=6)
        self.assertAlmostEqual(p, 0.074180, places=6)
        # Over all six pairs as independent the interval is narrower (5 degrees of freedom).
        narrower = stats.paired_changes(logs)
        self.assertGreater(float(narrower[1]), low + 0.05)

    def test_the_tests_are_one_table(self):
        self.assertEqual(
            [(t.name, t.fewest_rounds) for t in stats.TESTS],
            [("paired t", 1), ("round means t", 2), ("Welch t", 1)],
        )
        self.assertEqual(stats.PAIRS_AT_ONCE_TEST, "round means t")


class LooksOfWholeRounds(unittest.TestCase):
    def test_the_shares_add_up_to_alpha_whether_or_not_the_budget_is_whole_rounds(self):
        for budget, step, looks in ((20, 1, [5, 8, 13, 20]), (20, 7, [7, 14, 21]), (49, 7, None)):
            with self.subTest(budget=budget, step=step):
                if looks:
                    self.assertEqual(sequential.looks(budget, step), looks)
                self.assertAlmostEqual(sum(sequential.spending(budget, step=step)), 0.05, 12)
