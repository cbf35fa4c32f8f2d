"""A batch that runs until the answer is clear (bench/run.sh --until-clear): it looks
at its comparison after every round from FEW_REPEATS repeats on, and stops once every
figure asked about first has a verdict, or at its budget. Each look spends a share of
ALPHA (alpha spending over the planned looks, by the union bound: the shares add up to
ALPHA, so the chance of any false verdict on any look is at most ALPHA however the
looks depend on each other); a look's comparison is judged at its own share, and so is
the record's, by bench/compare, on the look it stopped on."""

from harness.stats import ALPHA, FEW_REPEATS

# The share of ALPHA spent by the look at n of N repeats: (n / N) ** SPENDING_POWER.
# Above 1 keeps most of it for the later looks, which see more repeats; the
# simulation (bench/simulate) chose it (docs/bench.md).
SPENDING_POWER = 2.0
DEFAULT_BUDGET = 20
# The verdicts that answer a question: changed by at least the minimum change, or alike
# within it. Everything else goes on measuring.
ANSWERS = ("higher", "lower", "alike")


def looks(budget):
    """The repeat counts of the looks of a batch of at most `budget` repeats."""
    return list(range(FEW_REPEATS, budget + 1))


def spent(repeats, budget, power=SPENDING_POWER):
    """The share of ALPHA the look at `repeats` of `budget` spends."""
    if repeats < FEW_REPEATS or repeats > budget:
        return 0.0
    before = 0.0 if repeats == FEW_REPEATS else ((repeats - 1) / budget) ** power
    return ALPHA * ((repeats / budget) ** power - before)


def spending(budget, power=SPENDING_POWER):
    """Every look's share of ALPHA, in order."""
    return [spent(n, budget, power) for n in looks(budget)]


def record_alpha(records):
    """The alpha a comparison of the records is judged at: the share of the look a
    batch run until clear stopped on (the smallest, when several), else ALPHA."""
    shares = [
        record["batch"]["until_clear"]["alpha"]
        for record in records
        if (record.get("batch") or {}).get("until_clear")
    ]
    return min(shares, default=ALPHA)


def answered(rows):
    """Whether every primary figure of the comparison's rows (harness.compare's
    figure_rows) has an answer."""
    found = [
        other["verdict"]["verdict"]
        for row in rows
        for other in row["others"]
        if other["verdict"].get("primary")
    ]
    return bool(found) and all(verdict in ANSWERS for verdict in found)


def until_clear_block(budget, repeats, stopped, budget_seconds=None):
    """The batch block's account of a batch run until clear: its budget, the look it
    stopped on and why ("clear": every primary figure answered; "budget": its repeats
    spent; "time": its time spent), and the share of ALPHA that look spent."""
    return {
        "budget": budget,
        "budget_seconds": budget_seconds,
        "look": looks(budget).index(repeats) + 1 if repeats >= FEW_REPEATS else None,
        "looks": len(looks(budget)),
        "repeats": repeats,
        "stopped": stopped,
        "alpha": spent(repeats, budget),
        "spending_power": SPENDING_POWER,
    }
