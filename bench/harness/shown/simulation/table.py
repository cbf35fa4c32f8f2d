"""What bench/simulate prints: for each kind of comparison and repeat count, and for a
batch run until clear, how often an A/A comparison calls any figure changed (with the
binomial margin of that share) and how often a true change of the ID run is found; the
repeats a change needs; and where bench/compare's minimum change and the drift of
separate records come from."""

import math
from dataclasses import dataclass

import numpy as np
from statsmodels.stats.proportion import proportion_confint

from harness.basics.sequential import DEFAULT_BUDGET
from harness.worked_out.simulation.model import (
    CHANGED,
    MEASURED,
    SIMULATED,
    counted_found,
    judged,
    simulated_logs,
)
from harness.worked_out.simulation.sequential import until_clear
from harness.basics.stats import ALPHA, CHANGED as CHANGED_VERDICTS, HIGHER, MIN_CHANGE
from harness.basics.text import markdown

REPEATS = (5, 10, 20)
CHANGES = (0.05, 0.10, 0.20)
WANTED = 0.10  # the change whose repeats needed the table gives
WANTED_SHARE = 0.90
MOST_REPEATS = 100


def any_verdict(names):
    """The share of seeds with any figure called changed."""
    return float(np.mean(np.isin(names, CHANGED_VERDICTS).any(axis=-1)))


def found_change(names):
    """The share of seeds in which the changed figure is called higher."""
    column = [figure.key for figure in SIMULATED].index(CHANGED)
    return float(np.mean(names[:, column] == HIGHER))


@dataclass(frozen=True)
class Kind:
    name: str
    paired: bool


KINDS = (Kind("paired batch", True), Kind("unpaired records", False))


def verdicts_of(machine, kind, repeats, change, seeds, seed, min_change):
    logs = simulated_logs(machine, kind.paired, repeats, change, seeds, seed)
    return judged(logs, kind.paired, min_change)


def table_rows(machine, seeds, seed, min_change=MIN_CHANGE):
    """For each kind of comparison and repeat count, and for a paired batch run until
    clear: the share of A/A seeds with any changed verdict (and, unpaired, with one
    beyond the drift of separate records), of seeds finding each change, and the
    repeats a batch run until clear took (median and 90th percentile; for 10 %)."""
    rows = []
    for kind in KINDS:
        for repeats in REPEATS:
            names, drift = verdicts_of(machine, kind, repeats, 0.0, seeds, seed, min_change)
            beyond = None if kind.paired else any_verdict(np.where(drift, "", names))
            found = [
                found_change(verdicts_of(machine, kind, repeats, c, seeds, seed, min_change)[0])
                for c in CHANGES
            ]
            rows.append(dict(name=kind.name, repeats=str(repeats), aa=any_verdict(names)))
            rows[-1].update(beyond=beyond, found=found, took=None)
    aa = until_clear(machine, 0.0, seeds, seed, min_change)
    runs = {change: until_clear(machine, change, seeds, seed, min_change) for change in CHANGES}
    took = runs[WANTED].repeats
    rows.append(
        dict(
            name="paired batch, until clear",
            repeats=f"≤ {DEFAULT_BUDGET}",
            aa=aa.any_verdict,
            beyond=None,
            found=[runs[change].found for change in CHANGES],
            took=(float(np.median(took)), float(np.percentile(took, 90))),
        )
    )
    return rows


def repeats_needed(machine, kind, seeds, seed, min_change=MIN_CHANGE):
    """The fewest repeats with which the kind finds the WANTED change in WANTED_SHARE
    of seeds (searched by halving, as more repeats find more); None when even
    MOST_REPEATS do not."""

    def finds(repeats):
        names = verdicts_of(machine, kind, repeats, WANTED, seeds, seed, min_change)[0]
        return found_change(names) >= WANTED_SHARE

    low, high = REPEATS[0], MOST_REPEATS
    if not finds(high):
        return None
    while low < high:
        middle = (low + high) // 2
        low, high = (low, middle) if finds(middle) else (middle + 1, high)
    return low


def separate_drift(machine, seeds, seed):
    """The smallest change, in whole percent, beyond which simulated A/A pairs of
    separate records are called changed in at most ALPHA of seeds at every repeat count
    of the table: how far such records drift here; None when none up to 100 % is."""
    ratios = []
    for repeats in REPEATS:
        logs = simulated_logs(machine, False, repeats, 0.0, seeds, seed)
        names, _ = judged(logs, False, 0.0)
        key = CHANGED
        base, other = logs[key]
        ratio = np.exp(other.mean(axis=-1) - base.mean(axis=-1))
        called = np.isin(names, CHANGED_VERDICTS).any(axis=-1)
        ratios.append(np.where(called, np.abs(ratio - 1), 0.0))
    for percent in range(101):
        if all(float(np.mean(r > percent / 100)) <= ALPHA for r in ratios):
            return percent / 100
    return None


def smallest_found_change(machine, key, seeds, seed, min_change, repeats=REPEATS[0]):
    """The smallest change of figure key, to 0.1 %, that a paired batch of `repeats`
    finds (calls higher) in WANTED_SHARE of seeds; None when 100 % is not. The ID run
    as bench/compare judges it first; a counted figure by its own test in the second
    family, given the ID run changed (counted_found)."""
    paired = KINDS[0]

    def finds(tenths):
        if key == CHANGED:
            names = verdicts_of(machine, paired, repeats, tenths / 1000, seeds, seed, min_change)
            return found_change(names[0]) >= WANTED_SHARE
        names = counted_found(machine, key, repeats, tenths / 1000, seeds, seed, min_change)
        return float(np.mean(names == HIGHER)) >= WANTED_SHARE

    low, high = 1, 1000
    if not finds(high):
        return None
    while low < high:
        middle = (low + high) // 2
        low, high = (low, middle) if finds(middle) else (middle + 1, high)
    return low / 1000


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


def _percent(value):
    return f"{value:.1%}" if value is not None else "n/a"


def with_margin(share, seeds):
    """A share of seeds with its 95 % binomial (Wilson) interval: "2.1% (1.4–3.1%)"."""
    low, high = proportion_confint(round(share * seeds), seeds, ALPHA, method="wilson")
    return f"{share:.1%} ({low:.1%}–{high:.1%})"


def report(names, pairs, machine, seeds, seed, min_change=None):
    """The simulation's printed lines."""
    min_change = MIN_CHANGE if min_change is None else min_change
    return (
        _machine_lines(names, machine, seeds, seed)
        + _share_lines(machine, seeds, seed, min_change)
        + _repeats_needed_lines(machine, seeds, seed, min_change)
        + _basis_lines(machine, pairs, seeds, seed)
        + _smallest_change_lines(machine, seeds, seed, min_change)
    )


def _machine_lines(names, machine, seeds, seed):
    """How the comparisons are made and judged, and each figure's scatter."""
    lines = [
        f"Simulated comparisons, {seeds} seeds from seed {seed}, judged as bench/compare "
        f"judges them ({CHANGED} first at {ALPHA}, the other {len(SIMULATED) - 1} figures of "
        "a null-sink comparison after it, only where it changed). The machine: a ramp of "
        f"{machine.ramp:.0%} over the measuring time (a batch's, or the two records' one "
        f"after the other), a step of ±{machine.step:.0%} at a random moment, and each "
        "figure's scatter (standard deviation of its logarithms) from "
        + ", ".join(" and ".join(pair) for pair in names)
        + ":",
        "",
    ]
    scatter_rows = [
        [key, f"{machine.pair_scatter[key]:.3f}", f"{machine.repeat_scatter[key]:.3f}"]
        for key in MEASURED + machine.counted
    ]
    return lines + markdown(["figure", "pair ratios", "repeats"], scatter_rows)


def _share_lines(machine, seeds, seed, min_change):
    """The table of A/A verdicts and changes found, by kind and repeat count."""
    lines = [
        "",
        f"The share of seeds, at a minimum change of {min_change:.0%}: with any figure called "
        "changed in an A/A comparison, with its 95 % binomial interval (until clear: on any "
        "look); unpaired, with one beyond the drift of separate records; finding a true "
        f"change of {CHANGED} (called slower); and the repeats a batch run until clear took "
        f"to find {WANTED:.0%} (median, 90th percentile):",
        "",
    ]
    head = ["comparison", "repeats", "A/A: any verdict", "A/A: beyond the drift"]
    head += [f"finds {change:.0%}" for change in CHANGES] + ["repeats taken"]
    rows = []
    for row in table_rows(machine, seeds, seed, min_change):
        took = row["took"]
        rows.append(
            [row["name"], row["repeats"], with_margin(row["aa"], seeds)]
            + [_percent(row["beyond"]) if row["beyond"] is not None else "—"]
            + [_percent(share) for share in row["found"]]
            + [f"{took[0]:.0f}, {took[1]:.0f}" if took else "—"]
        )
    align = ["l", "r", "r", "r"] + ["r"] * len(CHANGES) + ["r"]
    return lines + markdown(head, rows, align) + [""]


def _repeats_needed_lines(machine, seeds, seed, min_change):
    lines = []
    for kind in KINDS:
        needed = repeats_needed(machine, kind, seeds, seed, min_change)
        said = f"more than {MOST_REPEATS}" if needed is None else str(needed)
        lines.append(
            f"- Repeats to find {WANTED:.0%} in {WANTED_SHARE:.0%} of seeds, {kind.name}: {said}"
        )
    return lines


def _basis_lines(machine, pairs, seeds, seed):
    """Where the default minimum change and the drift of separate records come from."""
    shown = ", ".join(f"{c:+.1%}" for c in aa_batch_changes(pairs)) or "none given"
    drift = separate_drift(machine, seeds, seed)
    said = f"{drift:.0%}" if drift is not None else "more than 100%"
    return [
        f"- The change of {CHANGED} in the given A/A batches (what the default minimum "
        f"change, {MIN_CHANGE:.0%}, is no smaller than): {shown}",
        "- The drift of separate records: the smallest change beyond which A/A pairs of "
        f"them are called changed in at most {ALPHA:.0%} of seeds at "
        + ", ".join(map(str, REPEATS))
        + f" repeats: {said}",
    ]


def _smallest_change_lines(machine, seeds, seed, min_change):
    """Where the machine has counted figures: the smallest change of each (and of the
    ID run, above them) that a paired batch of the fewest repeats finds."""
    if not machine.counted:
        return []
    rows = []
    for key in (CHANGED,) + machine.counted:
        change = smallest_found_change(machine, key, seeds, seed, min_change)
        tested = "first, at " + f"{ALPHA}" if key == CHANGED else "given it changed"
        rows.append(
            [key, tested, f"{machine.pair_scatter[key]:.3f}"]
            + [f"{change:.1%}" if change is not None else "over 100%"]
        )
    family = len(SIMULATED) - 1 + len(machine.counted)
    said = (
        f"The smallest change found (called higher) in {WANTED_SHARE:.0%} of seeds by a "
        f"paired batch of {REPEATS[0]} repeats at a minimum change of {min_change:.0%}: of "
        f"{CHANGED} as bench/compare judges it, and of each counted figure by its own paired "
        f"t at the second family's level ({ALPHA} / {family}) given {CHANGED} changed: the "
        "power of the second family (a change of a counted figure alone is not tested):"
    )
    head = ["figure", "tested", "pair ratios", "smallest change found"]
    return ["", said, ""] + markdown(head, rows, ["l", "l", "r", "r"])
