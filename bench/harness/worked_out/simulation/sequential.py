"""bench/run.sh --until-clear, simulated: batches measured round by round and judged on
each planned look at that look's share of alpha (harness.basics.sequential), as the batch
judges itself, until the ID run's verdict answers or the budget is spent."""

from dataclasses import dataclass

import numpy as np

from harness.basics.sequential import ANSWERS, looks, runs_limits, spent
from harness.basics.sequential import limits_rounds as rounds_with_limits
from harness.worked_out.simulation.model import CHANGED, SIMULATED, judged, simulated_logs
from harness.basics.stats import CHANGED as CHANGED_VERDICTS
from harness.basics.stats import HIGHER

BUDGET = 20


@dataclass(frozen=True)
class Sequential:
    """What simulated batches run until clear came to: the share of seeds with any
    figure called changed on any look (an A/A batch's false alarms), the share in
    which the ID run was called slower where the batch stopped, the repeats each
    seed took, and of them the rounds that ran the limits, and the rounds of the limits
    alone after them (--limits once)."""

    any_verdict: float
    found: float
    repeats: np.ndarray
    with_limits: np.ndarray = None
    limits_after: np.ndarray = 0

    def minutes(self, round_seconds):
        """Each seed's minutes, from the seconds of a round with the limits and of one
        without (idbench alone); a round of the limits alone, their difference."""
        with_limits, without = round_seconds
        alone = self.repeats - self.with_limits
        after = self.limits_after * (with_limits - without)
        return (self.with_limits * with_limits + alone * without + after) / 60


def limits_rounds(repeats, budget, limits):
    """The rounds (from 0) of the first `repeats` that run the limits under the rule."""
    return [n - 1 for n in range(1, repeats + 1) if runs_limits(n, budget, limits)]


def until_clear(machine, change, seeds, seed, min_change, budget=BUDGET, limits="every"):
    """Paired batches of at most `budget` repeats with a true change of the ID run,
    looked at as bench/run.sh --until-clear looks at them, the limits run in the rounds
    the rule (harness.basics.sequential.LIMITS_RULES) asks for."""
    logs = simulated_logs(machine, True, budget, change, seeds, seed)
    column = [figure.key for figure in SIMULATED].index(CHANGED)
    going = np.ones(seeds, bool)
    alarmed, found = np.zeros(seeds, bool), np.zeros(seeds, bool)
    repeats = np.full(seeds, budget)
    for look in looks(budget):
        rounds = limits_rounds(look, budget, limits) if limits != "every" else None
        names, _ = judged(logs, True, min_change, spent(look, budget), look, rounds)
        # Any look's verdict counts, whether or not the batch stops on it.
        alarmed |= going & np.isin(names, CHANGED_VERDICTS).any(axis=-1)
        stops = going & np.isin(names[:, column], ANSWERS)
        found |= stops & (names[:, column] == HIGHER)
        repeats[stops] = look
        going &= ~stops
    counted = {n: len(limits_rounds(n, budget, limits)) for n in set(repeats.tolist())}
    with_limits = np.array([counted[n] for n in repeats.tolist()])
    # The rounds of the limits after idbench's last, were it the batch's end.
    after = np.array([rounds_with_limits(n + 1, n, n, limits) for n in repeats.tolist()])
    return Sequential(float(alarmed.mean()), float(found.mean()), repeats, with_limits, after)
