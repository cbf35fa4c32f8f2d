"""A batch that runs until the answer is clear (bench/run.sh --until-clear): it looks
at its comparison on a few planned rounds from FEW_REPEATS repeats on, and stops once
every figure asked about first has a verdict, or at its budget. Each look spends a share of
ALPHA (alpha spending over the planned looks, by the union bound: the shares add up to
ALPHA, so the chance of any false verdict on any look is at most ALPHA however the
looks depend on each other); a look's comparison is judged at its own share, and so is
the record's, by bench/compare, on the look it stopped on."""

import math

from harness.basics.stats import ALPHA, FEW_REPEATS

# The looks of a batch of at most N repeats: LOOKS of them, from FEW_REPEATS to N in
# even steps of the logarithm (5, 8, 13, 20 for N = 20). The look at n of N spends
# (n / N) ** SPENDING_POWER of ALPHA less what the looks before it spent: little on the
# early looks, most kept for the last, which sees the most repeats. Both chosen by
# simulation (docs/bench/until-clear.md): a look at every round, or a power of 1 or 2, found a true
# 10 % change of the ID run in fewer seeds at a budget of 20.
LOOKS = 4
SPENDING_POWER = 3.0
DEFAULT_BUDGET = 20
# The default budget, in pairs, of a batch whose rounds run several pairs at once: 20
# pairs are 3 rounds of 7, which found a true 10 % change of the ID run in 17 % of seeds
# at a pair spread of 17 % and an intra-round correlation of 0.1 (round means t); 7 rounds
# of 7, the 5 minutes of rounds of idbench alone of 40 s, in 72 %. Neither a spending power
# of 1 or 2 nor more looks found more (docs/bench/pairs.md).
PAIRS_BUDGET = 49
# The verdicts that answer a question: changed by at least the minimum change, or alike
# within it. Everything else goes on measuring.
ANSWERS = ("higher", "lower", "alike")
# When a batch run until clear runs the limits: once, in a round of their own (idbench not
# run in it) after the rounds of idbench alone have answered or spent the budget ("once",
# the default: the answer comes first); in the first round and on the looks ("looks"); or
# in every round ("every"). The looks test the ID run's pairs alone, which every round of
# idbench has, so which rounds run the limits leaves the alpha they spend as it is; the
# limits' figures are judged on the rounds that have them.
LIMITS_RULES = ("once", "looks", "every")


def looks(budget, step=1, count=LOOKS):
    """The repeat counts of the looks of a batch of at most `budget` repeats; with `step`
    pairs a round (a budget of whole rounds), each at the end of the round that reaches it;
    `count` of them planned (fewer where two fall in one round)."""
    if budget <= FEW_REPEATS or count == 1:
        return [whole_rounds(max(FEW_REPEATS, budget), step)]
    steps = [FEW_REPEATS * (budget / FEW_REPEATS) ** (k / (count - 1)) for k in range(count)]
    return sorted({whole_rounds(round(n), step) for n in steps})


def default_budget(step=1):
    """The default budget of a batch of `step` pairs a round: DEFAULT_BUDGET for one,
    PAIRS_BUDGET for several at once."""
    return DEFAULT_BUDGET if step == 1 else PAIRS_BUDGET


def whole_rounds(repeats, step=1):
    """The fewest repeats of whole rounds of `step` pairs that hold `repeats`."""
    return step * math.ceil(repeats / step)


def runs_limits(repeats, budget, rule, step=1):
    """Whether the round that brings a batch of at most `budget` repeats (of `step` pairs
    a round) to `repeats` runs the limits beside idbench under the rule (LIMITS_RULES): the
    first round always does under "looks", before its planned looks are known; under
    "once" no round of idbench does (the limits' round comes after them)."""
    if rule == "once":
        return False
    return rule == "every" or repeats == step or repeats in looks(budget, step)


def limits_rounds(first, last, budget, rule, step=1):
    """How many of rounds `first` to `last` (from 1) of a batch of at most `budget`
    repeats (of `step` pairs a round) run the limits under the rule (runs_limits); under
    "once", the one round of the limits after idbench's last, counted while it is still to
    come (first up to that round) in a span that reaches the end of idbench's rounds."""
    if rule == "every":
        return max(0, last - first + 1)
    rounds = math.ceil(budget / step)
    if rule == "once":
        return int(first <= rounds + 1 and last >= rounds)
    return sum(
        1 for n in {1, *(look // step for look in looks(budget, step))} if first <= n <= last
    )


def spent(repeats, budget, power=SPENDING_POWER, step=1, count=LOOKS):
    """The share of ALPHA the look at `repeats` of `budget` spends; 0 on no look. The
    shares are of the last look's repeats, the budget in whole rounds, so that they add
    up to ALPHA when the budget is not a whole number of rounds."""
    planned = looks(budget, step, count)
    if repeats not in planned:
        return 0.0
    before = planned[planned.index(repeats) - 1] if repeats != planned[0] else 0
    whole = planned[-1]
    return ALPHA * ((repeats / whole) ** power - (before / whole) ** power)


def next_look(repeats, budget, step=1):
    """The first look at `repeats` or after: its repeat count (None past the last)."""
    return next((n for n in looks(budget, step) if n >= repeats), None)


def left_over(repeats, budget, power=SPENDING_POWER, step=1):
    """The share of ALPHA the looks before `repeats` did not spend: what a batch stopped
    by its budget or its time, not by what it saw, may spend on its last round, a look
    or not, since the looks after it will never be."""
    planned = looks(budget, step)
    return ALPHA - sum(spent(n, budget, power, step) for n in planned if n < repeats)


def spending(budget, power=SPENDING_POWER, step=1):
    """Every look's share of ALPHA, in order."""
    return [spent(n, budget, power, step) for n in looks(budget, step)]


def record_alpha(records):
    """The alpha a comparison of the records is judged at: for a batch run until clear,
    the share its last round is judged at (the smallest, when several), else ALPHA. A
    batch stopped on a clear verdict: the share its look spent, as stored. Stopped by
    its budget or its time: all that its looks left over, worked out from its budget and
    repeats (a record of the first --until-clear stored 0 for a round that is no look)."""
    shares = []
    for record in records:
        block = (record.get("batch") or {}).get("until_clear")
        if block and block["stopped"] == "clear":
            shares.append(block["alpha"])
        elif block:
            step = block.get("pairs", 1)
            power = block["spending_power"]
            shares.append(left_over(block["repeats"], block["budget"], power, step))
    return min(shares, default=ALPHA)


def answered(rows):
    """Whether every primary figure of the comparison's rows (harness.worked_out.verdicts's
    figure_rows) has an answer."""
    found = [
        other["verdict"]["verdict"]
        for row in rows
        for other in row["others"]
        if other["verdict"].get("primary")
    ]
    return bool(found) and all(verdict in ANSWERS for verdict in found)


def until_clear_block(
    budget,
    repeats,
    stopped,
    budget_seconds=None,
    limits="looks",
    seconds_spent=None,
    step=1,
    limits_owed=False,
):
    """The batch block's account of a batch run until clear: its plan (the planned
    repeats, whose looks and their shares of ALPHA follow from them), the look it stopped
    on and why ("clear": every primary figure answered; "budget": its repeats spent;
    "time": its time spent; "interrupted": stopped by a signal or a failure, to be taken
    up again on the same plan), and the share of ALPHA its last round is judged at: the
    look's own share when it stopped on what it saw, else what the looks before it left
    over (left_over); the rounds the limits ran in (LIMITS_RULES), and the seconds it
    measured for (a resumed batch's time budget goes on from them); with `step` pairs a
    round, the repeats count pairs and the looks fall on whole rounds; limits_owed: under
    "once", idbench's rounds are over and the limits' round is still to run."""
    spent_block = {} if seconds_spent is None else {"seconds_spent": seconds_spent}
    owed = {"limits_owed": True} if limits_owed else {}
    paired = {} if step == 1 else {"pairs": step}
    planned = looks(budget, step)
    alpha = spent(repeats, budget, step=step) if stopped == "clear" else None
    return (
        {
            "budget": budget,
            "budget_seconds": budget_seconds,
            "look": planned.index(repeats) + 1 if repeats in planned else None,
            "looks": len(planned),
            "repeats": repeats,
            "stopped": stopped,
            "alpha": left_over(repeats, budget, step=step) if alpha is None else alpha,
            "spending_power": SPENDING_POWER,
            "limits": limits,
        }
        | spent_block
        | paired
        | owed
    )
