"""A batch whose rounds ran several pairs at once (bench/run.sh --pairs): how far the
ID run's pairs spread and how far pairs of one round agree beyond chance (the
intra-round correlation), and the ID run's change judged twice on the round means: on
its elapsed time, the verdict, and on the time it held its CPU (its elapsed time less
its waiting for one, the counters' run-queue delay), beside it and never instead of it.
The second cancels what another process's turn on the CPU adds; it cannot cancel what a
neighbour does to the caches, the memory or the disk."""

from dataclasses import dataclass

import numpy as np

from harness.basics.rounds import intra_round_correlation
from harness.basics.sequential import record_alpha
from harness.basics.stats import change_of, decide
from harness.recorded.figures.kinds import counter
from harness.worked_out.verdicts import pair_rounds, same_batch


@dataclass(frozen=True)
class Measure:
    """One way of measuring the ID run's time, from a repeat (None: not known)."""

    key: str
    label: str
    value: object


def _held(repeat):
    elapsed, waited = repeat.get("id_ms"), counter("id", "run_delay_ms")(repeat)
    return None if elapsed is None or waited is None else elapsed - waited


MEASURES = (
    Measure("elapsed", "its elapsed time", lambda repeat: repeat.get("id_ms")),
    Measure("held", "the time it held its CPU (waiting for a CPU taken out)", _held),
)


@dataclass(frozen=True)
class Agreement:
    """What the pairs of one measure show: the spread of their log ratios (their
    standard deviation), the intra-round correlation (estimate, low, high) and the
    change on the round means (harness.basics.stats.decide's, or None when too few)."""

    measure: Measure
    pairs: int
    rounds: int
    spread: float
    correlation: tuple
    change: dict


def pairs_at_once(baseline, other, min_change=None, alpha=None, one_pair=False):
    """For two records of one batch of pairs at once, each measure's Agreement, judged
    at alpha (None: the share the comparison of the two is judged at, as its ID run's
    verdict is); None for any others. one_pair: a duet of one pair a round too, each
    repeat its own round (judged by the paired t, as bench/compare judges it)."""
    rounds = pair_rounds(baseline)
    duet = (baseline.get("batch") or {}).get("interleave") == "duet"
    if rounds is None and one_pair and duet:
        rounds = list(range(1, len(baseline["repeats"]) + 1))
    if rounds is None or not same_batch(baseline, other):
        return None
    alpha = record_alpha([baseline, other]) if alpha is None else alpha
    made = []
    for measure in MEASURES:
        values = [[measure.value(r) for r in record["repeats"]] for record in (baseline, other)]
        kept = [(a, b, n) for a, b, n in zip(*values, rounds) if None not in (a, b) and a > 0 < b]
        if not kept:
            continue
        logs = np.log([b for _, b, _ in kept]) - np.log([a for a, _, _ in kept])
        labels = [n for _, _, n in kept]
        several = len(set(labels)) < len(labels)  # else one pair a round: the paired t
        pairs = ([a for a, _, _ in kept], [b for _, b, _ in kept])
        change = change_of(*pairs, True, True, labels if several else None)
        decide([[change]], min_change, alpha)  # one test at its own level
        spread = float(np.std(logs, ddof=1)) if len(logs) > 1 else None
        made.append(
            Agreement(
                measure,
                len(kept),
                len(set(labels)),
                spread,
                intra_round_correlation(logs, labels),
                change,
            )
        )
    return made
