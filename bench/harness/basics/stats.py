"""The statistics of a figure over its repeats, and the change between two sets of
repeats: its estimate, its interval at the level the verdict uses, its test and the
verdict drawn from them.

The change's functions take arrays with the repeats on the last axis, so that one
comparison (bench/compare) and the simulation's thousands (harness.commands.simulate) run the
same code."""

import statistics
from dataclasses import dataclass

import numpy as np
from scipy import stats as scipy_stats

from harness.basics.rounds import round_labels, round_means

# The false alarms allowed for a whole comparison (all its figures, every record against
# the baseline, and with --until-clear every look).
ALPHA = 0.05
# A verdict needs at least this many repeats on each side.
FEW_REPEATS = 5
# The smallest change that matters, by default: a verdict calls a change faster or
# slower only from here, and "alike" when the whole interval lies within it. The
# question's, not the machine's: the largest change of the ID run between the two
# setups of one build in an A/A batch measured here, rounded up (2.2 % quiet,
# docs/batch-aa-*.json; 4.3 % under a planted load, docs/aa-load-setup-*.json): a
# smaller change is of the size two identical builds show one another.
MIN_CHANGE = 0.05
MIN_CHANGE_BASIS = (
    "the largest change of the ID run between the two setups of one build in an A/A batch "
    "measured here, rounded up: 2.2 % quiet (docs/batch-aa-*.json), 4.3 % under a planted "
    "load (docs/aa-load-setup-*.json)"
)
# How far two records made one after the other, not in one batch, have drifted apart
# here with nothing changed: a fact of the machine, said beside a change of separate
# records that is within it, never turned into "alike". The simulated A/A pairs of
# separate records under the modelled ramp and step needed a minimum change of 33 %
# (quiet scatter) and 35 % (under load) to stay within 5 % false alarms.
SEPARATE_DRIFT = 0.35
# Records of one batch: repeat i of each ran minutes apart, under the same load, so
# each pair's ratio is a measurement with the machine's drift taken out: a t-test on
# the logarithms of those ratios. Any other two records: Welch's t on the logarithms of
# their repeats (two samples, variances not assumed equal), as pyperf compares with
# Student's t; the exact Mann–Whitney rank test beside it as a check that needs no
# normal scatter (with 5 and 5 repeats its smallest p is 2/252 = 0.008).
# Pairs measured several at once in rounds (bench/run.sh --pairs): the pairs of a round
# may agree beyond chance (harness.basics.rounds), so a t-test on the round means, the
# balanced mixed model with the round as a random block, where the paired t counts every
# pair as independent.
PAIRED_TEST = "paired t"
ROUND_MEANS_TEST = "round means t"
UNPAIRED_TEST = "Welch t"
RANK_CHECK = "Mann-Whitney U"
# The test of a batch whose rounds ran several pairs at once.
PAIRS_AT_ONCE_TEST = ROUND_MEANS_TEST
# What a verdict says of a change, from its interval and the minimum change.
HIGHER, LOWER, ALIKE, UNCLEAR = "higher", "lower", "alike", "no clear difference"
# A change the interval shows but smaller than the minimum change, which the interval
# does not wholly lie within; and a figure of the second family when the first did not
# all change (its estimate and interval shown, no test).
SMALL_HIGHER, SMALL_LOWER = "higher, below the minimum", "lower, below the minimum"
NOT_TESTED = "not tested"
# The verdicts that say a figure changed: the false alarms of an A/A comparison.
CHANGED = (HIGHER, LOWER, SMALL_HIGHER, SMALL_LOWER)


def median_min_max(values):
    """The median, minimum and maximum of the values; None each when there are none."""
    if not values:
        return None, None, None
    return statistics.median(values), min(values), max(values)


def _t_change(mean, squared_error, freedom, confidence):
    """The change, its interval at the confidence and its two-sided p from a mean of
    logarithms, its squared standard error and its degrees of freedom, as arrays. No
    spread at all (every value alike): the data decide, p 0 or 1, the interval a point."""
    error = np.sqrt(squared_error)
    with np.errstate(divide="ignore", invalid="ignore"):
        statistic = np.abs(mean) / error
        p = 2 * scipy_stats.t.sf(statistic, freedom)
        half = scipy_stats.t.ppf(0.5 + confidence / 2, freedom) * error
    still = error == 0
    p = np.where(still, np.where(mean == 0, 1.0, 0.0), p)
    half = np.where(still, 0.0, half)
    with np.errstate(over="ignore"):  # an interval of few degrees of freedom at a tiny alpha
        return np.exp(mean), np.exp(mean - half), np.exp(mean + half), p


def round_means_changes(logs, rounds, confidence=1 - ALPHA):
    """The change of pairs measured in rounds from the logarithms of their ratios (pairs
    on the last axis, `rounds` the round of each): the paired t of the round means (each
    round's mean log ratio, degrees of freedom rounds − 1), as paired_changes gives it."""
    return paired_changes(round_means(logs, rounds), confidence)


def paired_changes(logs, confidence=1 - ALPHA):
    """The change of pairs of repeats from the logarithms of their ratios (other ÷
    baseline; pairs on the last axis): the geometric mean of the ratios, its interval at
    the confidence and the two-sided p of the paired t-test, as arrays."""
    logs = np.asarray(logs, dtype=float)
    count = logs.shape[-1]
    squared_error = logs.var(axis=-1, ddof=1) / count
    return _t_change(logs.mean(axis=-1), squared_error, count - 1, confidence)


def welch_changes(base_logs, other_logs, confidence=1 - ALPHA):
    """The change of one sample of repeats against another from their logarithms
    (repeats on the last axis): the ratio of their geometric means, its Welch interval
    at the confidence and the two-sided p of Welch's t-test, as arrays."""
    base, other = np.asarray(base_logs, float), np.asarray(other_logs, float)
    n, m = base.shape[-1], other.shape[-1]
    parts = base.var(axis=-1, ddof=1) / n, other.var(axis=-1, ddof=1) / m
    squared_error = parts[0] + parts[1]
    with np.errstate(divide="ignore", invalid="ignore"):
        freedom = squared_error**2 / (parts[0] ** 2 / (n - 1) + parts[1] ** 2 / (m - 1))
    freedom = np.where(squared_error == 0, n + m - 2, freedom)
    mean = other.mean(axis=-1) - base.mean(axis=-1)
    return _t_change(mean, squared_error, freedom, confidence)


@dataclass(frozen=True)
class Test:
    """A test a change is drawn from: its name (the comparison's "test"), how it is
    worked out, the fewest rounds it needs beside FEW_REPEATS values a side, and its
    estimate, interval and p from the two sides' logarithms and each pair's round."""

    name: str
    how: str
    paired: bool
    changes: object  # (base_logs, other_logs, rounds, confidence) -> ratio, low, high, p
    fewest_rounds: int = 1


TESTS = (
    Test(
        PAIRED_TEST,
        "a t-test on the logarithms of the pair ratios of two records of one batch",
        True,
        lambda base, other, rounds, confidence: paired_changes(other - base, confidence),
    ),
    Test(
        ROUND_MEANS_TEST,
        "a t-test on the round means of the logarithms of the pair ratios of two records of "
        "one batch whose rounds ran several pairs at once (degrees of freedom: rounds − 1)",
        True,
        lambda base, other, rounds, confidence: round_means_changes(
            other - base, rounds, confidence
        ),
        fewest_rounds=2,
    ),
    Test(
        UNPAIRED_TEST,
        "Welch's t-test on the logarithms of the two records' repeats as two samples",
        False,
        lambda base, other, rounds, confidence: welch_changes(base, other, confidence),
    ),
)
TEST_NAMED = {test.name: test for test in TESTS}


def rank_check(baseline, other):
    """The two-sided p of the Mann–Whitney U test of two samples (scipy): exact when no
    two values are alike, else the normal approximation, which allows for ties."""
    tied = len(set(baseline) | set(other)) < len(baseline) + len(other)
    test = scipy_stats.mannwhitneyu(
        other, baseline, alternative="two-sided", method="asymptotic" if tied else "exact"
    )
    return float(test.pvalue)


def verdicts(ratio, low, high, min_change):
    """The verdicts (as arrays of names) on changes with their intervals, at the level
    of the family they belong to: HIGHER or LOWER when the interval lies beyond no change
    and the estimate is at least the minimum change; ALIKE when the whole interval lies
    within the minimum change; SMALL_HIGHER or SMALL_LOWER when the interval lies beyond
    no change but neither holds; UNCLEAR when the interval holds no change."""
    ratio, low, high = (np.asarray(a, float) for a in (ratio, low, high))
    higher = (low > 1) & (ratio - 1 >= min_change)
    lower = (high < 1) & (1 - ratio >= min_change)
    alike = (low > 1 - min_change) & (high < 1 + min_change)
    choices = [higher, lower, alike, low > 1, high < 1]
    return np.select(choices, [HIGHER, LOWER, ALIKE, SMALL_HIGHER, SMALL_LOWER], UNCLEAR)


def change_of(baseline, other, paired, primary=False, rounds=None):
    """The change of one figure, as data: its test and what decide() draws its estimate,
    interval and verdict from; "verdict" is "too few repeats" (or "n/a" with no values)
    when there is no test. Paired: the lists are the values of repeat i of each, and a
    pair with a value missing or not above 0 is left out; rounds: each pair's round, in
    a batch whose rounds ran several pairs at once (PAIRS_AT_ONCE_TEST then, which needs
    its fewest rounds too). primary: of the figures the comparison asks about first
    (decide())."""
    test = TEST_NAMED[PAIRED_TEST if rounds is None else PAIRS_AT_ONCE_TEST]
    test = test if paired else TEST_NAMED[UNPAIRED_TEST]
    result = {
        "test": test.name,
        "primary": primary,
        "verdict": "n/a",
        "ratio": None,
        "low": None,
        "high": None,
        "p": None,
    }
    if paired:
        labels = [None] * len(baseline) if rounds is None else rounds
        kept = [(a, b, r) for a, b, r in zip(baseline, other, labels) if None not in (a, b)]
        kept = [(a, b, r) for a, b, r in kept if a > 0 < b]
        baseline, other = [a for a, _, _ in kept], [b for _, b, _ in kept]
        rounds = None if rounds is None else [r for _, _, r in kept]
    else:
        baseline, other = [v for v in baseline if v > 0], [v for v in other if v > 0]
    if not baseline or not other:
        return result
    base_logs, other_logs = np.log(baseline), np.log(other)
    few = min(len(baseline), len(other)) < FEW_REPEATS
    if few or (rounds is not None and len(round_labels(rounds)[1]) < test.fewest_rounds):
        if paired:
            result["ratio"] = float(np.exp(np.mean(other_logs - base_logs)))
        else:
            result["ratio"] = float(np.exp(np.mean(other_logs) - np.mean(base_logs)))
        result["verdict"] = "too few repeats"
        return result
    result["logs"] = (base_logs, other_logs)
    if rounds is not None:
        result["rounds"] = rounds
    if not paired:
        result["rank_p"] = rank_check(baseline, other)
    result["verdict"] = None
    return result


def judge(change, confidence, min_change, tested=True):
    """Fills in one change's estimate, interval and p at the confidence of its family,
    and its verdict (NOT_TESTED unless tested)."""
    base_logs, other_logs = change["logs"]
    test = TEST_NAMED[change["test"]]
    found = test.changes(base_logs, other_logs, change.get("rounds"), confidence)
    change.update(zip(("ratio", "low", "high", "p"), (float(value) for value in found)))
    change["confidence"] = confidence
    change["min_change"] = min_change
    found = str(verdicts(change["ratio"], change["low"], change["high"], min_change))
    change["verdict"] = found if tested else NOT_TESTED
    if not test.paired and change["verdict"] in CHANGED:
        # Separate records: a change within what their drift alone has made here.
        if abs(change["ratio"] - 1) <= SEPARATE_DRIFT:
            change["drift"] = SEPARATE_DRIFT
    return change


def decide(families, min_change=None, alpha=ALPHA):
    """Fills in the verdict of every change with a test. families: the changes of each
    record against the baseline. The false alarms of the whole comparison are held to
    alpha: each record gets alpha / records; within it, the figures asked about first
    (primary) are one family, each at the Bonferroni level alpha / records / their count,
    whose interval is the simultaneous one shown; the other figures are tested, as a
    second family at the same alpha, only once every primary figure has changed (serial
    gatekeeping), else shown as estimates. The family p ("adjusted_p"), the p times what
    divides alpha, is below alpha exactly when the interval excludes no change."""
    min_change = MIN_CHANGE if min_change is None else min_change
    families = [[c for c in family if c.get("logs") is not None] for family in families]
    share = alpha / max(1, sum(1 for family in families if family))
    for family in families:
        first = [c for c in family if c["primary"]] or family
        then = [c for c in family if not c["primary"]] if first is not family else []
        for change in first:
            judge(change, 1 - share / len(first), min_change)
            change["adjusted_p"] = min(1.0, change["p"] * len(first) * alpha / share)
        passed = all(change["verdict"] in CHANGED for change in first)
        for change in then:
            judge(change, 1 - share / len(then), min_change, tested=passed)
            change["adjusted_p"] = min(1.0, change["p"] * len(then) * alpha / share)
    return families
