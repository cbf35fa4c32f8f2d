"""Tests of bench/simulate --pairs (harness.worked_out.simulation.pairs,
harness.shown.simulation.pairs): batches of K pairs a round with an intra-round
correlation, run until clear, judged by each test of pairs."""

import unittest

import numpy as np
from statsmodels.stats.proportion import proportion_confint

from fixtures import run_main
from harness.basics.stats import TEST_NAMED
from harness.commands import simulate
from harness.worked_out.simulation.pairs import Case, Plan, fixed, pair_logs, until_clear


class Simulated(unittest.TestCase):
    def test_the_round_effect_and_the_pairs_own_spread(self):
        logs, rounds = pair_logs(Case(7, 0.3, 0.17), 0.10, 40, 500, 5)
        self.assertEqual(logs.shape, (500, 280))
        self.assertEqual(rounds[:8].tolist(), [1] * 7 + [2])
        # The variance σ² = 0.0289 in all, ρσ² = 0.00867 of it between rounds: each within
        # 10 % of its value (20,000 rounds), a ρ of 0.2 or 0.4 far outside.
        self.assertAlmostEqual(float(np.mean(logs)), np.log(1.1), delta=0.005)
        self.assertAlmostEqual(float(logs.var()), 0.0289, delta=0.0029)
        means = logs.reshape(500, 40, 7).mean(axis=-1)
        within = float(logs.reshape(500, 40, 7).var(axis=-1, ddof=1).mean())
        self.assertAlmostEqual(within, 0.7 * 0.0289, delta=0.002)
        self.assertAlmostEqual(float(means.var()) - within / 7, 0.3 * 0.0289, delta=0.00087)

    def test_aa_false_alarms_over_all_looks_of_round_means_within_alpha_and_paired_t_beyond(self):
        # 7 pairs a round, ρ 0.3, σ 17 %, 2000 seeds: the round means' share's 95 % interval
        # reaches down to 5 % or below; the paired t's lies wholly above it.
        case, seeds = Case(7, 0.3, 0.17), 2000
        for name, within in (("round means t", True), ("paired t", False)):
            with self.subTest(name):
                found = until_clear(case, TEST_NAMED[name], 0.0, seeds, 1, Plan(49))
                count = round(found.any_verdict * seeds)
                low, high = proportion_confint(count, seeds, 0.05, method="wilson")
                if within:
                    self.assertLessEqual(low, 0.05)
                    self.assertLess(found.any_verdict, 0.07)
                else:
                    self.assertGreater(low, 0.05)

    def test_a_true_change_is_found_and_a_plain_doubling_always(self):
        case = Case(7, 0.1, 0.17)
        test = TEST_NAMED["round means t"]
        found = until_clear(case, test, 0.10, 1000, 1, Plan(49))
        doubled = until_clear(case, test, 1.0, 1000, 1, Plan(49))
        # About 72 % (docs/bench/pairs.md): a fault that drops a round or spends no alpha
        # on the last look finds far less.
        self.assertGreater(found.found, 0.60)
        self.assertGreater(doubled.found, 0.99)
        self.assertTrue(set(found.repeats.tolist()) <= {14, 28, 49})

    def test_two_rounds_looked_at_once_miss_a_doubling_that_three_find(self):
        # The round means' t on 1 degree of freedom: t(0.975; 1) = 12.7 times an error of
        # about 0.06 at ρ 0.1, σ 17 %, about log 2; found in some 66 % of seeds, where 3
        # rounds (4.30 times 0.047) find it always. Counting pairs, 2 rounds would too.
        case, test = Case(7, 0.1, 0.17), TEST_NAMED["round means t"]
        self.assertLess(fixed(case, test, 1.0, 2, 1000, 1), 0.80)
        self.assertGreater(fixed(case, test, 1.0, 3, 1000, 1), 0.99)
        self.assertEqual(fixed(case, test, 1.0, 1, 1000, 1), 0.0)


class Command(unittest.TestCase):
    def test_the_table_of_cases_and_the_table_of_plans(self):
        argv = ["--seeds", "40", "--pairs", "1,7", "--correlation", "0,0.3"]
        argv += ["--spread", "17", "--round-alone", "40"]
        status, out, err = run_main(simulate.main, argv)
        self.assertEqual(status, 0, err)
        rows = [line.split(" | ") for line in out.splitlines() if line.startswith("| 17% |")]
        self.assertEqual(
            [(r[1], r[2], r[3]) for r in rows],
            [
                (k, rho, test)
                for k in ("1", "7")
                for rho in ("0", "0.3")
                for test in ("paired t", "round means t")
            ],
        )
        self.assertIn("Plans of looks for K = 7 at σ = 17%, judged by round means t", out)
        self.assertIn("Batches of a fixed number of rounds of K = 7 at σ = 17%", out)
        self.assertEqual(run_main(simulate.main, argv)[1], out)

    def test_bad_values_are_refused_with_their_reason(self):
        for argv, said in (
            (["--pairs", "0"], "needs pairs a round from 1 to 64"),
            (["--pairs", "3", "--correlation", "1"], "needs correlations from 0 to"),
            (["--pairs", "3", "--spread", "x"], "needs percentages"),
            (["--pairs", "3", "--round-alone", "0"], "must be seconds above 0"),
        ):
            with self.subTest(argv=argv):
                status, _, err = run_main(simulate.main, argv)
                self.assertEqual(status, 2)
                self.assertIn(said, err)
