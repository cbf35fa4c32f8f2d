"""What bench/simulate prints: for each kind of comparison and repeat count, how often
an A/A comparison calls any figure faster or slower and how often a true change of the
ID run is found; the repeats a change needs; and where bench/compare's default minimum
changes come from."""

import math
from dataclasses import dataclass

import numpy as np

from harness.simulate_model import CHANGED, COUNTED, simulated_changes
from harness.stats import (
    ALPHA,
    HIGHER,
    LOWER,
    PAIRED_MIN_CHANGE,
    UNPAIRED_MIN_CHANGE,
    holm_vectorised,
    verdicts,
)
from harness.text import markdown

REPEATS = (5, 10, 20)
CHANGES = (0.05, 0.10, 0.20)
WANTED = 0.10  # the change whose repeats needed the table gives
WANTED_SHARE = 0.90
MOST_REPEATS = 100


def judged(found, min_change):
    """The verdicts, seeds × figures, of simulated changes: one family per seed."""
    ratio, low, high, p = found
    return verdicts(ratio, low, high, holm_vectorised(p), min_change)


def any_verdict(names):
    return float(np.mean(np.isin(names, (HIGHER, LOWER)).any(axis=-1)))


def found_change(names, machine, changed=CHANGED):
    """The share of seeds in which the changed figure is called higher."""
    column = [figure.key for figure in machine.figures].index(changed)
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
                shares.append(found_change(names, machine) if change else any_verdict(names))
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
        return found_change(judged(found, kind.min_change), machine) >= WANTED_SHARE

    low, high = REPEATS[0], MOST_REPEATS
    if not finds(high):
        return None
    while low < high:
        middle = (low + high) // 2
        low, high = (low, middle) if finds(middle) else (middle + 1, high)
    return low


def smallest_found_change(machine, key, kind, seeds, seed, repeats=REPEATS[0]):
    """The smallest change of figure key, to 0.1 %, that a comparison of the kind with
    `repeats` finds (calls higher) in WANTED_SHARE of seeds; None when 100 % is not."""

    def finds(tenths):
        found = simulated_changes(machine, kind.paired, repeats, tenths / 1000, seeds, seed, key)
        return found_change(judged(found, kind.min_change), machine, key) >= WANTED_SHARE

    low, high = 1, 1000
    if not finds(high):
        return None
    while low < high:
        middle = (low + high) // 2
        low, high = (low, middle) if finds(middle) else (middle + 1, high)
    return low / 1000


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
    return (
        _machine_lines(names, machine, seeds, seed)
        + _share_lines(machine, seeds, seed, min_change)
        + _repeats_needed_lines(machine, seeds, seed, min_change)
        + _min_change_lines(machine, pairs, seeds, seed)
        + _smallest_change_lines(machine, seeds, seed, min_change)
    )


def _machine_lines(names, machine, seeds, seed):
    """How the comparisons are made and judged, and each figure's scatter."""
    lines = [
        f"Simulated comparisons, {seeds} seeds from seed {seed}, judged as bench/compare "
        f"judges them (Holm over the {len(machine.figures)} figures of a null-sink comparison, "
        f"p < {ALPHA}). The machine: a ramp of {machine.ramp:.0%} over the measuring time "
        f"(a batch's, or the two records' one after the other), a step of ±{machine.step:.0%} "
        "at a random moment, and each figure's scatter (standard deviation of its "
        "logarithms) from " + ", ".join(" and ".join(pair) for pair in names) + ":",
        "",
    ]
    scatter_rows = [
        [key, f"{machine.pair_scatter[key]:.3f}", f"{machine.repeat_scatter[key]:.3f}"]
        for key in machine.typical
    ]
    return lines + markdown(["figure", "pair ratios", "repeats"], scatter_rows)


def _share_lines(machine, seeds, seed, min_change):
    """The table of A/A verdicts and changes found, by kind and repeat count."""
    lines = [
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
    return lines + markdown(head, rows, ["l", "r", "r", "r"] + ["r"] * len(CHANGES)) + [""]


def _repeats_needed_lines(machine, seeds, seed, min_change):
    lines = []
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
    return lines


def _min_change_lines(machine, pairs, seeds, seed):
    """Each kind's default minimum change and what it comes from."""
    lines = []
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


def _smallest_change_lines(machine, seeds, seed, min_change):
    """Where the machine has counted figures: the smallest change of each (and of the
    ID run, beside them) found at 5 repeats, by kind."""
    keys = [CHANGED] + [key for key in COUNTED if key in machine.typical]
    if len(keys) == 1:
        return []
    head = ["figure", "pair ratios"] + [
        f"{kind.name}, minimum change {kind.min_change:.0%}" for kind in kinds(min_change)
    ]
    rows = []
    for key in keys:
        found = [
            smallest_found_change(machine, key, kind, seeds, seed) for kind in kinds(min_change)
        ]
        rows.append(
            [key, f"{machine.pair_scatter[key]:.3f}"]
            + [f"{change:.1%}" if change is not None else "over 100%" for change in found]
        )
    said = (
        f"The smallest change found (called higher) in {WANTED_SHARE:.0%} of seeds at "
        f"{REPEATS[0]} repeats, of the ID run and of each counted figure:"
    )
    return ["", said, ""] + markdown(head, rows, ["l", "r", "r", "r"])
