"""bench/simulate: what a comparison can see, measured by simulation. Thousands of
made-up comparisons, paired (two setups of one batch) and unpaired (two records made
one after the other), each judged by bench/compare's own statistics (harness.stats):
how often an A/A comparison calls any figure faster or slower, and how often a true
change of the ID run is found.

The machine is modelled from given records: each figure's scatter from their repeats,
a steady ramp over the whole measuring time and a step at a random moment."""

import argparse
import math
import sys
import textwrap
from dataclasses import dataclass

import numpy as np

from harness import ROOT
from harness.figures import FIGURES, NEEDS_SYNC
from harness.record import RecordError, load
from harness.stats import (
    ALPHA,
    HIGHER,
    LOWER,
    PAIRED_MIN_CHANGE,
    UNPAIRED_MIN_CHANGE,
    holm_vectorised,
    paired_changes,
    unpaired_changes,
    verdicts,
)
from harness.text import markdown

# The figures of a null-sink comparison without --sync, as bench/compare judges them.
SIMULATED = tuple(figure for figure in FIGURES if figure.key not in NEEDS_SYNC)
MEASURED = tuple(figure.key for figure in SIMULATED if figure.measured)
# Memory does not drift with the machine's load.
DRIFTING = tuple(key for key in MEASURED if key.endswith("_ms"))
CHANGED = "id_ms"
REPEATS = (5, 10, 20)
CHANGES = (0.05, 0.10, 0.20)
WANTED = 0.10  # the change whose repeats needed the table gives
WANTED_SHARE = 0.90
MOST_REPEATS = 100
DEFAULT_BATCHES = (
    ("docs/batch-aa-1.json", "docs/batch-aa-2.json"),
    ("docs/batch-builds-1.json", "docs/batch-builds-2.json"),
)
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


def _pooled(groups):
    """The pooled standard deviation of groups of logarithms, each about its own mean."""
    squares = sum(float(np.sum((g - g.mean()) ** 2)) for g in groups)
    freedom = sum(len(g) - 1 for g in groups)
    return math.sqrt(squares / freedom) if freedom > 0 else 0.0


def machine_of(batches, ramp=DEFAULT_RAMP, step=DEFAULT_STEP):
    """The machine modelled from pairs of records of one batch (their pair ratios give
    the pair scatter; each record's repeats the repeat scatter)."""
    pair, repeat = {}, {}
    for key in MEASURED:
        pairs, records = [], []
        for baseline, other in batches:
            logs = [
                (math.log(a[key]), math.log(b[key]))
                for a, b in zip(baseline["repeats"], other["repeats"])
                if a.get(key) and b.get(key)
            ]
            if logs:
                pairs.append(np.array([b - a for a, b in logs]))
                records += [np.array([a for a, _ in logs]), np.array([b for _, b in logs])]
        pair[key], repeat[key] = _pooled(pairs), _pooled(records)
    first = batches[0][0]["median"]
    return Machine({key: first[key] for key in MEASURED}, pair, repeat, ramp, step)


class _Column:
    """A figure's simulated values in every seed and repeat, standing in for one value
    in the figures' own formulas (harness.figures), which divide and add."""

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


def simulated_changes(machine, paired, repeats, change, seeds, seed):
    """The (ratio, low, high, p) arrays, seeds × figures, of simulated comparisons."""
    a, b = simulated_values(machine, paired, repeats, change, seeds, seed)
    found = []
    for figure in SIMULATED:
        if paired:
            found.append(paired_changes(np.log(b[figure.key] / a[figure.key])))
        else:
            found.append(unpaired_changes(a[figure.key], b[figure.key]))
    return tuple(np.stack([f[part] for f in found], axis=-1) for part in range(4))


def judged(found, min_change):
    """The verdicts, seeds × figures, of simulated changes: one family per seed."""
    ratio, low, high, p = found
    return verdicts(ratio, low, high, holm_vectorised(p), min_change)


def any_verdict(names):
    return float(np.mean(np.isin(names, (HIGHER, LOWER)).any(axis=-1)))


def found_change(names):
    """The share of seeds in which the changed figure is called higher."""
    column = [figure.key for figure in SIMULATED].index(CHANGED)
    return float(np.mean(names[:, column] == HIGHER))


@dataclass(frozen=True)
class Kind:
    name: str
    paired: bool
    min_change: float


def kinds(min_change=None):
    pick = (lambda default: default) if min_change is None else (lambda _: min_change)
    return (
        Kind("paired batch", True, pick(PAIRED_MIN_CHANGE)),
        Kind("unpaired records", False, pick(UNPAIRED_MIN_CHANGE)),
    )


def table_rows(machine, seeds, seed, min_change=None):
    """For each kind of comparison and repeat count: the minimum change, the share of
    A/A seeds with any faster or slower verdict, and of seeds finding each change."""
    rows = []
    for kind in kinds(min_change):
        for repeats in REPEATS:
            shares = []
            for change in (0.0,) + CHANGES:
                found = simulated_changes(machine, kind.paired, repeats, change, seeds, seed)
                names = judged(found, kind.min_change)
                shares.append(found_change(names) if change else any_verdict(names))
            rows.append({"kind": kind, "repeats": repeats, "shares": shares})
    return rows


def repeats_needed(machine, kind, seeds, seed):
    """The fewest repeats with which the kind finds the WANTED change in WANTED_SHARE
    of seeds (searched by halving, as more repeats find more); None when even
    MOST_REPEATS do not, or the change is below the kind's minimum."""
    if WANTED < kind.min_change:
        return None

    def finds(repeats):
        found = simulated_changes(machine, kind.paired, repeats, WANTED, seeds, seed)
        return found_change(judged(found, kind.min_change)) >= WANTED_SHARE

    low, high = REPEATS[0], MOST_REPEATS
    if not finds(high):
        return None
    while low < high:
        middle = (low + high) // 2
        low, high = (low, middle) if finds(middle) else (middle + 1, high)
    return low


def smallest_safe_min_change(machine, paired, seeds, seed):
    """The smallest minimum change, in whole percent, at which A/A comparisons of the
    kind give any faster or slower verdict in at most ALPHA of seeds at every repeat
    count of the table; None when none up to 100 % does."""
    safest = 0
    for repeats in REPEATS:
        ratio, low, high, p = simulated_changes(machine, paired, repeats, 0.0, seeds, seed)
        adjusted = holm_vectorised(p)
        percent = safest
        while any_verdict(verdicts(ratio, low, high, adjusted, percent / 100)) > ALPHA:
            percent += 1
            if percent > 100:
                return None
        safest = percent
    return safest / 100


def aa_batch_changes(batches):
    """The change of the ID run (the geometric mean of its pair ratios) in each given
    batch of the same setup twice."""
    changes = []
    for baseline, other in batches:
        setups = baseline["batch"]["setups"] if baseline.get("batch") else []
        if len(setups) > 1 and len(set(setups)) == 1:
            logs = [
                math.log(b[CHANGED] / a[CHANGED])
                for a, b in zip(baseline["repeats"], other["repeats"])
            ]
            changes.append(math.exp(sum(logs) / len(logs)) - 1)
    return changes


def default_min_changes(machine, pairs, seeds, seed):
    """What bench/compare's default minimum changes come from, by kind: the smallest
    minimum change that keeps simulated A/A verdicts within ALPHA, and for a batch no
    smaller than the change of the ID run that a measured A/A batch showed (a whole
    percent up): (the minimum, the safe one, the A/A batches' changes)."""
    found = {}
    for paired in (True, False):
        safe = smallest_safe_min_change(machine, paired, seeds, seed)
        shown = aa_batch_changes(pairs) if paired else []
        # Up to the next whole percent of the change as printed (to 0.1 %).
        largest = round(max(abs(c) for c in shown) * 100, 1) if shown else 0.0
        measured = math.ceil(largest) / 100
        found[paired] = (None if safe is None else max(safe, measured), safe, shown)
    return found


def _percent(value):
    return f"{value:.1%}" if value is not None else "n/a"


def report(names, pairs, machine, seeds, seed, min_change=None):
    """The simulation's printed lines."""
    lines = [
        f"Simulated comparisons, {seeds} seeds from seed {seed}, judged as bench/compare "
        f"judges them (Holm over the {len(SIMULATED)} figures of a null-sink comparison, "
        f"p < {ALPHA}). The machine: a ramp of {machine.ramp:.0%} over the measuring time "
        f"(a batch's, or the two records' one after the other), a step of ±{machine.step:.0%} "
        "at a random moment, and each figure's scatter (standard deviation of its "
        "logarithms) from " + ", ".join(" and ".join(pair) for pair in names) + ":",
        "",
    ]
    scatter_rows = [
        [key, f"{machine.pair_scatter[key]:.3f}", f"{machine.repeat_scatter[key]:.3f}"]
        for key in MEASURED
    ]
    lines += markdown(["figure", "pair ratios", "repeats"], scatter_rows)
    lines += [
        "",
        f"The share of seeds: with any faster or slower verdict in an A/A comparison; "
        f"finding a true change of {CHANGED} (called slower):",
        "",
    ]
    head = ["comparison", "repeats", "minimum change", "A/A: any verdict"]
    head += [f"finds {change:.0%}" for change in CHANGES]
    rows = [
        [row["kind"].name, str(row["repeats"]), f"{row['kind'].min_change:.0%}"]
        + [_percent(share) for share in row["shares"]]
        for row in table_rows(machine, seeds, seed, min_change)
    ]
    lines += markdown(head, rows, ["l", "r", "r", "r"] + ["r"] * len(CHANGES))
    lines.append("")
    for kind in kinds(min_change):
        needed = repeats_needed(machine, kind, seeds, seed)
        if needed is None and WANTED < kind.min_change:
            said = f"never: {WANTED:.0%} is below its minimum change of {kind.min_change:.0%}"
        elif needed is None:
            said = f"more than {MOST_REPEATS}"
        else:
            said = str(needed)
        lines.append(
            f"- Repeats to find {WANTED:.0%} in {WANTED_SHARE:.0%} of seeds, {kind.name}: {said}"
        )
    defaults = default_min_changes(machine, pairs, seeds, seed)
    for kind in kinds():
        minimum, safe, shown = defaults[kind.paired]
        said = f"{minimum:.0%}" if minimum is not None else "none up to 100%"
        why = (
            f"the smallest with A/A verdicts in at most {ALPHA:.0%} of seeds at "
            + ", ".join(map(str, REPEATS))
            + f" repeats: {f'{safe:.0%}' if safe is not None else 'none'}"
        )
        if kind.paired:
            aa = ", ".join(f"{c:+.1%}" for c in shown) or "none given"
            why += f"; the change of {CHANGED} in the given A/A batches: {aa}"
        lines.append(f"- Minimum change for {kind.name}: {said} ({why})")
    return lines


def _batch(text):
    parts = text.split(",")
    if len(parts) != 2 or not all(parts):
        raise argparse.ArgumentTypeError(f"needs two records, A.json,B.json, not '{text}'")
    return tuple(parts)


def _count(text):
    if not text.isdigit() or not 10 <= int(text) <= 100_000:
        raise argparse.ArgumentTypeError(f"must be a whole number from 10 to 100000, not '{text}'")
    return int(text)


def _share(text):
    try:
        value = float(text)
    except ValueError:
        value = -1
    if not 0 <= value < 100:
        raise argparse.ArgumentTypeError(f"must be a percentage from 0 to 100, not '{text}'")
    return value / 100


DESCRIPTION = (
    textwrap.fill(
        "Measures by simulation what bench/compare can see on this machine: for a paired "
        "comparison (two setups of one batch) and an unpaired one (two records made one "
        f"after the other), at {', '.join(map(str, REPEATS))} repeats, the share of A/A "
        "comparisons (no change at all) in which any figure is called faster or slower, "
        f"and the share in which a true change of {', '.join(f'{c:.0%}' for c in CHANGES)} "
        f"of the ID run is found (called slower); the repeats needed to find {WANTED:.0%} "
        f"in {WANTED_SHARE:.0%} of seeds; and, for each kind, the smallest minimum change "
        f"at which A/A verdicts stay within {ALPHA:.0%} at every one of those repeat "
        "counts: where bench/compare's default minimum changes come from (a batch's is "
        "also no smaller than the change of the ID run that the given A/A batches "
        "showed).",
        width=86,
    )
    + """

Every comparison is judged by bench/compare's own statistics. The machine is modelled
from the records given with --batch: the scatter of each figure's pair ratios (the
paired comparisons) and of each record's repeats (the unpaired ones), both as the
standard deviation of their logarithms; on top of them a steady ramp over the whole
measuring time (--ramp) and a step up or down at a random moment (--step). To model
another machine state, give A/A batches measured under it (bench/run.sh --preset
release,release), for example pinned or interleaved by program.

The seeds are fixed, so the table is printed the same each time. Exit status: 0 done;
2 a record that is missing or not a bench record, or a bad option."""
)


def main(argv):
    parser = argparse.ArgumentParser(
        prog="bench/simulate",
        description=DESCRIPTION,
        formatter_class=argparse.RawDescriptionHelpFormatter,
    )
    parser.add_argument(
        "--batch",
        type=_batch,
        action="append",
        metavar="A.json,B.json",
        help="two records of one batch to model the scatter from; again for more "
        "(default: " + "; ".join(",".join(pair) for pair in DEFAULT_BATCHES) + ")",
    )
    parser.add_argument(
        "--seeds", type=_count, default=1000, metavar="N", help="comparisons per cell (1000)"
    )
    parser.add_argument(
        "--ramp",
        type=_share,
        default=DEFAULT_RAMP,
        metavar="PERCENT",
        help=f"the drift from the first repeat to the last ({DEFAULT_RAMP:.0%})".replace("%", "%%"),
    )
    parser.add_argument(
        "--step",
        type=_share,
        default=DEFAULT_STEP,
        metavar="PERCENT",
        help=f"the step, up or down, at a random moment ({DEFAULT_STEP:.0%})".replace("%", "%%"),
    )
    parser.add_argument(
        "--min-change",
        type=_share,
        metavar="PERCENT",
        help="the minimum change of both kinds (default: bench/compare's defaults)",
    )
    args = parser.parse_args(argv)
    names = args.batch or DEFAULT_BATCHES
    try:
        pairs = [tuple(load(_from_root(name)) for name in pair) for pair in names]
    except RecordError as error:
        print(f"bench/simulate: {error}", file=sys.stderr)
        return 2
    machine = machine_of(pairs, args.ramp, args.step)
    print("\n".join(report(names, pairs, machine, args.seeds, 1, args.min_change)))
    return 0


def _from_root(name):
    """A default record is found from the project's root, wherever the command runs."""
    path = ROOT / name
    return path if name in {n for pair in DEFAULT_BATCHES for n in pair} else name


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
