"""bench/run.sh --until-clear, simulated: batches measured round by round and judged on
each planned look at that look's share of alpha (harness.basics.sequential), as the batch
judges itself, until the ID run's verdict answers or the budget is spent."""

from dataclasses import dataclass

import numpy as np

from harness.basics.sequential import ANSWERS, looks, spent
from harness.shown.simulation.model import CHANGED, SIMULATED, judged, simulated_logs
from harness.basics.stats import CHANGED as CHANGED_VERDICTS
from harness.basics.stats import HIGHER

BUDGET = 20


@dataclass(frozen=True)
class Sequential:
    """What simulated batches run until clear came to: the share of seeds with any
    figure called changed on any look (an A/A batch's false alarms), the share in
    which the ID run was called slower where the batch stopped, and the repeats each
    seed took."""

    any_verdict: float
    found: float
    repeats: np.ndarray


def until_clear(machine, change, seeds, seed, min_change, budget=BUDGET):
    """Paired batches of at most `budget` repeats with a true change of the ID run,
    looked at as bench/run.sh --until-clear looks at them."""
    logs = simulated_logs(machine, True, budget, change, seeds, seed)
    column = [figure.key for figure in SIMULATED].index(CHANGED)
    going = np.ones(seeds, bool)
    alarmed, found = np.zeros(seeds, bool), np.zeros(seeds, bool)
    repeats = np.full(seeds, budget)
    for look in looks(budget):
        names, _ = judged(logs, True, min_change, spent(look, budget), look)
        # Any look's verdict counts, whether or not the batch stops on it.
        alarmed |= going & np.isin(names, CHANGED_VERDICTS).any(axis=-1)
        stops = going & np.isin(names[:, column], ANSWERS)
        found |= stops & (names[:, column] == HIGHER)
        repeats[stops] = look
        going &= ~stops
    return Sequential(float(alarmed.mean()), float(found.mean()), repeats)
