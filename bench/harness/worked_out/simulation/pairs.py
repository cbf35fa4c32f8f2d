"""Batches of several pairs at once (bench/run.sh --pairs), simulated: K pairs a round whose
ID run's log pair ratios share the round's moment, run until clear as bench/run.sh
--until-clear runs them (harness.basics.sequential's looks, counted in pairs, each at the
end of the round that reaches it) and judged at each look's share of alpha by the test
bench/compare would use (harness.basics.stats's table of tests).

Only the ID run is drawn: it is what a look asks about first, and the other figures are
tested only where it changed, so an A/A batch's false alarm on any figure is one on the
ID run. In a duet both setups run at once, so a pair's ratio carries no drift."""

import math
from dataclasses import dataclass

import numpy as np

from harness.basics.sequential import ANSWERS, DEFAULT_BUDGET, LOOKS, SPENDING_POWER
from harness.basics.sequential import looks, spent, whole_rounds
from harness.basics.stats import ALPHA, CHANGED, FEW_REPEATS, HIGHER, MIN_CHANGE, verdicts
from harness.worked_out.simulation.sequential import Sequential


@dataclass(frozen=True)
class Case:
    """The machine's pairs: `pairs` (K) a round, the standard deviation of a pair's log
    ratio (`spread`, σ) and the share of its variance the round's moment makes (the
    intra-round correlation, ρ): a log ratio is the true change, a round effect of
    variance ρσ² shared by the round's pairs and a pair's own of variance (1 − ρ)σ²."""

    pairs: int
    correlation: float
    spread: float


@dataclass(frozen=True)
class Plan:
    """How a batch run until clear looks: at most `budget` pairs (as whole rounds), `looks`
    looks from FEW_REPEATS pairs on, each spending (n / N) ** `power` of alpha."""

    budget: int = DEFAULT_BUDGET
    power: float = SPENDING_POWER
    looks: int = LOOKS

    def rounded(self, pairs):
        """The plan with its budget in whole rounds of `pairs`."""
        return Plan(whole_rounds(self.budget, pairs), self.power, self.looks)


def pair_logs(case, change, rounds, seeds, seed):
    """The ID run's log pair ratios (seeds × rounds·K, round by round, pairs 1..K within
    a round) with a true change, and each pair's round (from 1)."""
    rng = np.random.default_rng([seed, case.pairs, round(case.correlation * 1000), rounds])
    rng = np.random.default_rng([*rng.integers(0, 2**31, 2), round(change * 1000)])
    shared = rng.normal(0.0, math.sqrt(case.correlation) * case.spread, (seeds, rounds))
    own = rng.normal(
        0.0, math.sqrt(1 - case.correlation) * case.spread, (seeds, rounds, case.pairs)
    )
    logs = (math.log1p(change) + shared[:, :, None] + own).reshape(seeds, -1)
    return logs, np.repeat(np.arange(1, rounds + 1), case.pairs)


def until_clear(case, test, change, seeds, seed, plan=Plan(), min_change=MIN_CHANGE):
    """Batches of the case run until clear on the plan (its budget in whole rounds), each
    look judged by `test` (harness.basics.stats.Test) at its share of alpha; a look with
    fewer pairs or rounds than the test needs answers nothing and spends its share."""
    plan = plan.rounded(case.pairs)
    logs, rounds = pair_logs(case, change, plan.budget // case.pairs, seeds, seed)
    going = np.ones(seeds, bool)
    alarmed, found = np.zeros(seeds, bool), np.zeros(seeds, bool)
    repeats = np.full(seeds, plan.budget)
    for look in looks(plan.budget, case.pairs, plan.looks):
        if look < FEW_REPEATS or look // case.pairs < test.fewest_rounds:
            continue
        alpha = spent(look, plan.budget, plan.power, case.pairs, plan.looks)
        seen = logs[:, :look]
        ratio, low, high, _ = test.changes(np.zeros_like(seen), seen, rounds[:look], 1 - alpha)
        names = verdicts(ratio, low, high, min_change)
        alarmed |= going & np.isin(names, CHANGED)
        stops = going & np.isin(names, ANSWERS)
        found |= stops & (names == HIGHER)
        repeats[stops] = look
        going &= ~stops
    return Sequential(float(alarmed.mean()), float(found.mean()), repeats)


def fixed(case, test, change, rounds, seeds, seed, min_change=MIN_CHANGE):
    """The share of batches of `rounds` rounds of the case, looked at once at ALPHA (a
    batch of fixed repeats, not run until clear), in which `test` calls the ID run slower;
    0 where the test needs more pairs or rounds."""
    if rounds * case.pairs < FEW_REPEATS or rounds < test.fewest_rounds:
        return 0.0
    logs, labels = pair_logs(case, change, rounds, seeds, seed)
    ratio, low, high, _ = test.changes(np.zeros_like(logs), logs, labels, 1 - ALPHA)
    return float(np.mean(verdicts(ratio, low, high, min_change) == HIGHER))
