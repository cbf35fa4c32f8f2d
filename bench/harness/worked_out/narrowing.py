"""How the answer of a batch came about, round by round: the ID run's change of each
setup against the first on the rounds so far, with its interval, judged as the batch run
until clear judged it after that round (at the level of the look at or after it), so
that a chart can show the interval narrowing until it clears the band of no clear
difference or the budget ends."""

from harness.basics.sequential import next_look, record_alpha, spent, whole_rounds
from harness.basics.stats import ALPHA, FEW_REPEATS, MIN_CHANGE, change_of, decide
from harness.recorded.programs import IDBENCH
from harness.worked_out.verdicts import pair_rounds

# The figure the looks test: idbench's ID run.
LOOKED_AT = IDBENCH.times[1]


def _level(records, number, rounds, step):
    """The alpha a comparison of the first `number` of `rounds` repeats is judged at:
    the last's as the records say, before it the next look's share (a batch run until
    clear, of `step` pairs a round), or ALPHA (any other batch)."""
    block = (records[0].get("batch") or {}).get("until_clear")
    if number == rounds:
        return record_alpha(records)
    if not block:
        return ALPHA
    look = next_look(number, block["budget"], step)
    return spent(look, block["budget"], step=step) if look else record_alpha(records)


def narrowing_rows(records, min_change=None):
    """For each round from FEW_REPEATS on and each record but the first: the round, the
    record's index, the alpha of the round, whether it is a look, the change (the
    geometric mean of the pair ratios) with its interval, and the verdict. Empty for
    records that are not of one batch of as many rounds."""
    min_change = MIN_CHANGE if min_change is None else min_change
    batches = [record.get("batch") or {} for record in records]
    if not batches[0] or any(b.get("id") != batches[0].get("id") for b in batches):
        return []
    if any(len(record["repeats"]) != len(records[0]["repeats"]) for record in records):
        return []
    block = batches[0].get("until_clear")
    values = [[repeat.get(LOOKED_AT) for repeat in record["repeats"]] for record in records]
    # The repeats that ran idbench (not a round of the limits alone after them), round by
    # round: with several pairs a round, each step a whole round's.
    rounds = sum(value is not None for value in values[0])
    step = batches[0].get("pairs", 1)
    labels = pair_rounds(records[0])
    rows = []
    for number in range(whole_rounds(FEW_REPEATS, step), rounds + 1, step):
        alpha = _level(records, number, rounds, step)
        kept = labels[:number] if labels else None
        changes = [
            change_of(values[0][:number], other[:number], True, True, kept) for other in values[1:]
        ]
        decide([[change] for change in changes], min_change, alpha)
        for index, change in enumerate(changes, 1):
            rows.append(
                {
                    "round": number,
                    "record": index,
                    "alpha": alpha,
                    "look": bool(block) and next_look(number, block["budget"], step) == number,
                    "pairs": step,
                    "ratio": change["ratio"],
                    "low": change["low"],
                    "high": change["high"],
                    "verdict": change["verdict"],
                }
            )
    return rows
