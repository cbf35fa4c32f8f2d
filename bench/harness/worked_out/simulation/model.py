"""The machine bench/simulate models, and comparisons drawn from it: each measured
figure's scatter from given records' repeats, a steady ramp over the whole measuring
time and a step at a random moment; each comparison judged by bench/compare's own
statistics (harness.basics.stats) and its family of tests (the ID run first, the rest after
it)."""

import math
from dataclasses import dataclass

import numpy as np

from harness.worked_out.verdicts import PRIMARY
from harness.recorded.figures.table import BY_KEY, COUNTER_FIGURES, DURABLE, FIGURES, NEEDS_SYNC
from harness.recorded.programs import IDBENCH, LIMITS, PRODUCER, ran_limits_alone
from harness.basics.stats import (
    ALPHA,
    FEW_REPEATS,
    CHANGED as CHANGED_VERDICTS,
    NOT_TESTED,
    SEPARATE_DRIFT,
    paired_changes,
    verdicts,
    welch_changes,
)

# The figures of a null-sink comparison without --sync, as bench/compare judges them.
# The counters' figures are modelled apart (counted_found), where the given records
# hold them: their parts a repeat holds only per run, and they do not drift.
COUNTED = tuple(figure.key for figure in COUNTER_FIGURES)
# Not the opt-in figures (--sync, --durable): the simulation models a default run.
SIMULATED = tuple(f for f in FIGURES if f.key not in NEEDS_SYNC + DURABLE and f.key not in COUNTED)
MEASURED = tuple(figure.key for figure in SIMULATED if figure.measured)
# Memory does not drift with the machine's load.
DRIFTING = tuple(figure.key for figure in SIMULATED if figure.measured and figure.unit == "ms")
# The figure a simulated true change is of: idbench's ID run (its second timed run),
# what a change of idbench moves.
CHANGED = IDBENCH.times[1]
# The figures a round without the limits lacks: the limits' own and those made from them.
_WITHOUT_LIMITS = {key: (None if PRODUCER[key] in LIMITS else 1.0) for key in MEASURED}
FROM_LIMITS = tuple(f.key for f in SIMULATED if f.value(_WITHOUT_LIMITS) is None)
TOO_FEW = "too few repeats"
# A steady ramp over the batch, as the issue that asked for this measured it; a step
# of 10 %, up or down: the same build's two null-sink records made one after the
# other here (docs/bench-null.json, docs/bench-null-again.json) differed by up to
# 8.5 % in a median with nothing changed.
DEFAULT_RAMP = 0.30
DEFAULT_STEP = 0.10


@dataclass(frozen=True)
class Machine:
    """What the simulation draws from: each measured figure's typical value, the
    scatter (standard deviation of the logarithms) of a pair's ratio and of a record's
    repeats, and the drift."""

    typical: dict
    pair_scatter: dict
    repeat_scatter: dict
    ramp: float
    step: float

    @property
    def counted(self):
        """The counted figures the given records hold, modelled beside the measured."""
        return tuple(key for key in COUNTED if key in self.typical)


def _pooled(groups):
    """The pooled standard deviation of groups of logarithms, each about its own mean."""
    squares = sum(float(np.sum((g - g.mean()) ** 2)) for g in groups)
    freedom = sum(len(g) - 1 for g in groups)
    return math.sqrt(squares / freedom) if freedom > 0 else 0.0


def machine_of(batches, ramp=DEFAULT_RAMP, step=DEFAULT_STEP):
    """The machine modelled from pairs of records of one batch (their pair ratios give
    the pair scatter; each record's repeats the repeat scatter), of the measured figures
    and of the counted ones the first record holds."""
    first = batches[0][0]["median"]
    modelled = MEASURED + tuple(key for key in COUNTED if first.get(key))
    pair, repeat = {}, {}
    for key in modelled:
        pairs, records, value = [], [], BY_KEY[key].value
        for baseline, other in batches:
            logs = [
                (math.log(value(a)), math.log(value(b)))
                for a, b in zip(baseline["repeats"], other["repeats"])
                if value(a) and value(b)
            ]
            if logs:
                pairs.append(np.array([b - a for a, b in logs]))
                records += [np.array([a for a, _ in logs]), np.array([b for _, b in logs])]
        pair[key], repeat[key] = _pooled(pairs), _pooled(records)
    return Machine({key: first[key] for key in modelled}, pair, repeat, ramp, step)


def round_seconds(batches):
    """The seconds of a round of the given batches with the limits and without them
    (idbench alone): the median over their rounds of every setup's programs by the
    harness's wall clock, and of idbench's alone (the time between programs not
    counted; in duet, where the setups ran each program at once, the longest setup's);
    a round that ran idbench alone (--limits looks) counts for the second only, one that
    ran the limits alone (--limits once) with idbench's median for the first. The
    durable lines (--durable), timed beside the limits, add their points' seconds. None
    where a round lacks its wall clock, or no round ran the limits."""
    with_limits, alone, limits_alone = [], [], []
    for pair in batches:
        at_once = max if (pair[0].get("batch") or {}).get("interleave") == "duet" else sum
        for repeats in zip(*(record["repeats"] for record in pair)):
            walls = [repeat.get("wall_ms") for repeat in repeats]
            if walls and all(walls) and all(ran_limits_alone(r) for r in repeats):
                limits = [p for p in walls[0] if p != IDBENCH.name]
                seconds = sum(at_once(w[p] or 0 for w in walls) for p in limits) / 1000
                limits_alone.append(seconds + at_once(durable_seconds(r) for r in repeats))
                continue
            if not all(walls) or any(wall.get(IDBENCH.name) is None for wall in walls):
                return None
            alone.append(at_once(wall[IDBENCH.name] for wall in walls) / 1000)
            if any(None in wall.values() for wall in walls):
                continue
            programs = walls[0].keys()
            limits = sum(at_once(w[p] for w in walls) for p in programs) / 1000
            with_limits.append(limits + at_once(durable_seconds(r) for r in repeats))
    if not with_limits and limits_alone and alone:  # --limits once: a round of each side
        with_limits = [float(np.median(alone)) + seconds for seconds in limits_alone]
    if not with_limits:
        return None
    return float(np.median(with_limits)), float(np.median(alone))


def durable_seconds(repeat):
    """The seconds a repeat spent on durable lines: each point that ran for its fixed
    time (one refused by the file system takes none)."""
    block = repeat.get("durable") or {}
    points = block.get("points") or {}
    return (block.get("seconds") or 0) * sum(1 for p in points.values() if p["reason"] is None)


class _Column:
    """A figure's simulated values in every seed and repeat, standing in for one value
    in the figures' own formulas (harness.recorded.figures.table), which divide and add."""

    def __init__(self, values):
        self.values = values

    def __bool__(self):
        return True  # simulated values are never 0

    def __truediv__(self, other):
        return _Column(self.values / other.values)

    def __add__(self, other):
        return _Column(self.values + other.values)


def _values(machine, times, steps, scatter, rng, change):
    """Every simulated figure's values at the given times (seeds × repeats), by key."""
    drift = (1 + machine.ramp * times) * np.where(times >= steps[:, None, 0], 1 + steps[:, 1:], 1)
    columns = {}
    for key in MEASURED:
        noise = np.exp(rng.normal(0.0, scatter[key], times.shape))
        value = machine.typical[key] * noise * (drift if key in DRIFTING else 1)
        columns[key] = _Column(value * (1 + change if key == CHANGED else 1))
    return {
        figure.key: (figure.value(columns) if not figure.measured else columns[figure.key]).values
        for figure in SIMULATED
    }


def _steps(machine, rng, seeds):
    """Each seed's step: when (a share of the measuring time) and by how much."""
    sign = rng.choice((-1.0, 1.0), seeds)
    return np.stack([rng.uniform(0, 1, seeds), sign * machine.step], axis=1)


def simulated_values(machine, paired, repeats, change, seeds, seed):
    """The baseline's and the other's values of every figure (seeds × repeats arrays,
    by key) in simulated comparisons: each kind, repeat count and change from a random
    stream of its own, so that the same cell is drawn alike wherever it is used."""
    rng = np.random.default_rng([seed, int(paired), repeats, round(change * 1000)])
    steps = _steps(machine, rng, seeds)
    slots = np.arange(repeats)
    if paired:
        # Repeat i runs both setups one after the other, in a shuffled order.
        first = rng.integers(0, 2, (seeds, repeats))
        times_a = (2 * slots + first) / (2 * repeats)
        times_b = (2 * slots + 1 - first) / (2 * repeats)
        scatter = {key: s / math.sqrt(2) for key, s in machine.pair_scatter.items()}
    else:
        # The other record is made after the baseline.
        times_a = np.broadcast_to(slots / (2 * repeats), (seeds, repeats))
        times_b = np.broadcast_to((repeats + slots) / (2 * repeats), (seeds, repeats))
        scatter = machine.repeat_scatter
    return (
        _values(machine, times_a, steps, scatter, rng, 0.0),
        _values(machine, times_b, steps, scatter, rng, change),
    )


def simulated_logs(machine, paired, repeats, change, seeds, seed):
    """The logarithms of the baseline's and the other's values of every simulated
    figure, by key: (seeds × repeats, seeds × repeats)."""
    a, b = simulated_values(machine, paired, repeats, change, seeds, seed)
    return {figure.key: (np.log(a[figure.key]), np.log(b[figure.key])) for figure in SIMULATED}


def judged(logs, paired, min_change, alpha=ALPHA, repeats=None, rounds=None):
    """The verdicts (seeds × figures, in SIMULATED's order) and whether each is within
    the drift of separate records, on the first `repeats` repeats of simulated
    comparisons, as bench/compare judges one: the primary figure first at alpha, the
    others, one family at the Bonferroni level, only where it changed. rounds: the
    repeats (from 0) that ran the limits, when not all did; the limits' figures are
    judged on those, and with fewer than FEW_REPEATS of them not at all."""
    first = [i for i, figure in enumerate(SIMULATED) if figure.key in PRIMARY]
    then = [i for i in range(len(SIMULATED)) if i not in first]
    names, ratios = [None] * len(SIMULATED), [None] * len(SIMULATED)
    if rounds is not None and len(rounds) < FEW_REPEATS:
        for i in [i for i in then if SIMULATED[i].key in FROM_LIMITS]:
            then.remove(i)
            seeds = logs[SIMULATED[i].key][0].shape[0]
            names[i], ratios[i] = np.full(seeds, TOO_FEW), np.ones(seeds)
    for family in (first, then):
        for i in family:
            key = SIMULATED[i].key
            kept = list(rounds) if rounds is not None and key in FROM_LIMITS else slice(repeats)
            base, other = (side[:, kept] for side in logs[key])
            confidence = 1 - alpha / len(family)
            if paired:
                found = paired_changes(other - base, confidence)
            else:
                found = welch_changes(base, other, confidence)
            names[i], ratios[i] = verdicts(found[0], found[1], found[2], min_change), found[0]
        if family is first:
            passed = np.all(np.isin(np.stack([names[i] for i in first]), CHANGED_VERDICTS), 0)
    for i in then:
        names[i] = np.where(passed, names[i], NOT_TESTED)
    names, ratios = np.stack(names, axis=-1), np.stack(ratios, axis=-1)
    drift = np.zeros(names.shape, bool) if paired else np.abs(ratios - 1) <= SEPARATE_DRIFT
    return names, drift & np.isin(names, CHANGED_VERDICTS)


def counted_found(machine, key, repeats, change, seeds, seed, min_change, alpha=ALPHA):
    """The verdicts (seeds) of counted figure key in simulated paired batches whose
    key changes by change: its own paired t at the second family's Bonferroni level
    (the other figures and the machine's counted ones), as if the ID run changed, which
    bench/compare asks before it tests the second family at all."""
    rng = np.random.default_rng([seed, 1, repeats, round(change * 1000), COUNTED.index(key) + 1])
    # A pair's log ratio: the change and the pair scatter (counted figures do not drift).
    diffs = rng.normal(math.log1p(change), machine.pair_scatter[key], (seeds, repeats))
    family = len(SIMULATED) - 1 + len(machine.counted)
    found = paired_changes(diffs, 1 - alpha / family)
    return verdicts(found[0], found[1], found[2], min_change)
