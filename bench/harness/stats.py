"""The statistics of a figure over its repeats, and the change between two sets of
repeats: its estimate, its 95 % interval, its test and the verdict drawn from them.

The change's functions take arrays with the repeats on the last axis, so that one
comparison (bench/compare) and the simulation's thousands (harness.simulate) run the
same code."""

import functools
import math
import statistics
import warnings

import numpy as np
from scipy import stats as scipy_stats
from statsmodels.stats.multitest import multipletests

# The false alarms allowed for a whole comparison, and 1 − the intervals' confidence.
ALPHA = 0.05
# A verdict needs at least this many repeats on each side.
FEW_REPEATS = 5
# The smallest change a verdict calls faster or slower, for each kind of comparison,
# and where it came from (bench/compare --help and docs/bench.md say so).
#
# Paired: with Holm's step-down the simulated A/A batches call a figure faster or
# slower in at most 5 % of seeds even with no minimum at all (bench/simulate); the
# minimum is then the largest change of the ID run between the two records of an A/A
# batch measured here, rounded up: a smaller one would call the very difference an A/A
# batch showed a change. Quiet (docs/batch-aa-*.json) that was 2.2 %; under a planted
# load (docs/aa-load-setup-*.json) 4.3 %.
#
# Unpaired: two records made one after the other share no pairs, so the machine's
# drift between them is a difference no test can take out. The minimum is the
# smallest whole percent at which simulated A/A pairs of records of 5, 10 and 20
# repeats, under the modelled ramp and step, are called faster or slower in at most
# 5 % of seeds (bench/simulate prints it): 33 % with the scatter of the quiet batches,
# 35 % with that of the batches under load. The larger of the two holds for both.
PAIRED_MIN_CHANGE = 0.05
UNPAIRED_MIN_CHANGE = 0.35
PAIRED_MIN_CHANGE_BASIS = (
    "the largest change of the ID run between the two records of an A/A batch measured "
    "here, rounded up: 2.2 % quiet (docs/batch-aa-*.json), 4.3 % under a planted load "
    "(docs/aa-load-setup-*.json); the simulated A/A batches stay under 5 % without it "
    "(bench/simulate)"
)
UNPAIRED_MIN_CHANGE_BASIS = (
    "the smallest at which simulated A/A pairs of records made one after the other, "
    "under the modelled drift, are called faster or slower in at most 5 % of seeds at "
    "5, 10 and 20 repeats (bench/simulate): 33 % with the scatter of the quiet batches, "
    "35 % with that of the batches measured under a planted load"
)
# Records of different runs: their repeats are two samples, compared by rank; the
# change is the Hodges–Lehmann estimate of the ratio (the median of every ratio of a
# repeat of one to a repeat of the other), its interval the exact one that inverts the
# same test. Written by hand from the exact Mann–Whitney distribution rather than
# with scipy.stats.bootstrap: with 5 repeats a bootstrap has few distinct resamples
# and its interval is too short, while this one holds its 95 % for any distribution
# and gives the same interval every time.
UNPAIRED_TEST = "Mann-Whitney U"
# Records of one batch: repeat i of each ran minutes apart, under the same load, so
# each pair's ratio is a measurement with the machine's drift taken out. A t-test on
# the logarithms of those ratios (a ratio of 1.05 and one of 1 / 1.05 weigh alike) can
# decide with 5 pairs; the exact Wilcoxon signed-rank test cannot (its smallest
# two-sided p with 5 pairs is 0.0625). The change is the geometric mean of the pairs'
# ratios, its interval the t interval of their logarithms.
PAIRED_TEST = "paired t"
# What a verdict says of a change, from its interval and the minimum change.
HIGHER, LOWER, ALIKE, UNCLEAR = "higher", "lower", "alike", "no clear difference"


def median_min_max(values):
    """The median, minimum and maximum of the values; None each when there are none."""
    if not values:
        return None, None, None
    return statistics.median(values), min(values), max(values)


def paired_changes(logs):
    """The change of pairs of repeats from the logarithms of their ratios (other ÷
    baseline; pairs on the last axis): the geometric mean of the ratios, its 95 %
    interval and the two-sided p of the paired t-test, as arrays."""
    logs = np.asarray(logs, dtype=float)
    with warnings.catch_warnings(), np.errstate(divide="ignore", invalid="ignore"):
        # Ratios nearly alike make scipy warn of lost precision; the p it gives is
        # then tiny, which is right.
        warnings.simplefilter("ignore", RuntimeWarning)
        test = scipy_stats.ttest_1samp(logs, 0.0, axis=-1)
        low, high = test.confidence_interval(1 - ALPHA)
    mean = logs.mean(axis=-1)
    # Every pair the same ratio: no spread for a t statistic; the data decide.
    constant = logs.max(axis=-1) == logs.min(axis=-1)
    p = np.where(constant, np.where(mean == 0, 1.0, 0.0), test.pvalue)
    low, high = np.where(constant, mean, low), np.where(constant, mean, high)
    return np.exp(mean), np.exp(low), np.exp(high), p


@functools.lru_cache(maxsize=None)
def mann_whitney_counts(n, m):
    """How many of the orderings of n and m distinct values give each U from 0 to
    n·m (U: the pairs in which one of the m is the larger): the exact null
    distribution of the Mann–Whitney U statistic, times C(n + m, n)."""
    # counts(n, m)[u] = counts(n − 1, m)[u − m] + counts(n, m − 1)[u]: the largest value
    # is either one of the n (beaten by all m) or one of the m (beating none of the n).
    table = {}
    for i in range(n + 1):
        for j in range(m + 1):
            if i == 0 or j == 0:
                table[i, j] = np.ones(1, dtype=object)
                continue
            counts = np.zeros(i * j + 1, dtype=object)
            counts[j : j + len(table[i - 1, j])] += table[i - 1, j]
            counts[: len(table[i, j - 1])] += table[i, j - 1]
            table[i, j] = counts
    return tuple(int(c) for c in table[n, m])


def interval_rank(n, m):
    """The rank k (from 1) of the Hodges–Lehmann interval's ends among the n·m pairwise
    differences, sorted: the k-th from either end. The largest k whose chance under no
    change, P(U < k), is at most ALPHA / 2; 0 when even the outermost ends are not."""
    counts = mann_whitney_counts(n, m)
    total = sum(counts)
    below, k = 0, 0
    while below + counts[k] <= ALPHA / 2 * total:
        below += counts[k]
        k += 1
    return k


def unpaired_changes(baseline, other):
    """The change of `other`'s repeats against the baseline's (repeats on the last
    axis; values above 0): the Hodges–Lehmann estimate of the ratio, its exact 95 %
    interval, and the two-sided p of the Mann–Whitney U test, as arrays."""
    base, other = np.log(np.asarray(baseline, float)), np.log(np.asarray(other, float))
    n, m = base.shape[-1], other.shape[-1]
    differences = (other[..., None, :] - base[..., :, None]).reshape(*base.shape[:-1], n * m)
    differences.sort(axis=-1)
    estimate = np.median(differences, axis=-1)
    k = interval_rank(n, m)
    if k:
        low, high = differences[..., k - 1], differences[..., n * m - k]
    else:
        low, high = np.full_like(estimate, -np.inf), np.full_like(estimate, np.inf)
    # The exact test when no two repeats are alike (its distribution is that of distinct
    # values); with ties the normal approximation, which allows for them.
    tied = (differences == 0).any() or any(
        (np.diff(np.sort(side, axis=-1), axis=-1) == 0).any() for side in (base, other)
    )
    test = scipy_stats.mannwhitneyu(
        other, base, axis=-1, alternative="two-sided", method="asymptotic" if tied else "exact"
    )
    return np.exp(estimate), np.exp(low), np.exp(high), np.asarray(test.pvalue, float)


def holm(pvalues):
    """Holm's step-down adjusted p-values of one family of tests (statsmodels)."""
    if not len(pvalues):
        return []
    return [float(p) for p in multipletests(pvalues, ALPHA, method="holm")[1]]


def holm_vectorised(pvalues):
    """holm() of many families at once (the tests on the last axis), for the
    simulation: the k-th smallest p times the m − k + 1 tests not yet rejected, never
    below the one before it, at most 1. A test checks it against holm()."""
    pvalues = np.asarray(pvalues, float)
    count = pvalues.shape[-1]
    order = np.argsort(pvalues, axis=-1)
    ranked = np.take_along_axis(pvalues, order, axis=-1) * np.arange(count, 0, -1)
    ranked = np.minimum(np.maximum.accumulate(ranked, axis=-1), 1.0)
    adjusted = np.empty_like(ranked)
    np.put_along_axis(adjusted, order, ranked, axis=-1)
    return adjusted


def verdicts(ratio, low, high, adjusted_p, min_change):
    """The verdicts (as arrays of names) on changes with their intervals and adjusted
    p-values: HIGHER or LOWER when the adjusted p is below ALPHA, the interval lies
    beyond no change and the estimate is at least the minimum change; ALIKE when the
    whole interval lies within the minimum change; UNCLEAR otherwise."""
    ratio, low, high = (np.asarray(a, float) for a in (ratio, low, high))
    shown = np.asarray(adjusted_p, float) < ALPHA
    higher = shown & (low > 1) & (ratio - 1 >= min_change)
    lower = shown & (high < 1) & (1 - ratio >= min_change)
    alike = (low > 1 - min_change) & (high < 1 + min_change)
    return np.select([higher, lower, alike], [HIGHER, LOWER, ALIKE], UNCLEAR)


def change_of(baseline, other, paired):
    """The change of one figure, as data: its test, estimate ("ratio"), interval
    ("low", "high") and p; "verdict" is "too few repeats" (or "n/a" with no values) when
    there is no test, else filled in for the whole comparison by decide(). Paired: the
    lists are the values of repeat i of each, and a pair with a value missing or not
    above 0 is left out."""
    result = {
        "test": PAIRED_TEST if paired else UNPAIRED_TEST,
        "verdict": "n/a",
        "ratio": None,
        "low": None,
        "high": None,
        "p": None,
    }
    if paired:
        kept = [(a, b) for a, b in zip(baseline, other) if a is not None and b is not None]
        kept = [(a, b) for a, b in kept if a > 0 < b]
        baseline, other = [a for a, _ in kept], [b for _, b in kept]
    else:
        baseline, other = [v for v in baseline if v > 0], [v for v in other if v > 0]
    if not baseline or not other:
        return result
    if len(baseline) < FEW_REPEATS or len(other) < FEW_REPEATS:
        if paired:
            result["ratio"] = math.exp(statistics.fmean(math.log(b / a) for a, b in kept))
        else:
            result["ratio"] = statistics.median(other) / statistics.median(baseline)
        result["verdict"] = "too few repeats"
        return result
    if paired:
        found = paired_changes([math.log(b / a) for a, b in kept])
    else:
        found = unpaired_changes(baseline, other)
    result.update(zip(("ratio", "low", "high", "p"), (float(value) for value in found)))
    result["verdict"] = None
    return result


def decide(changes, min_change):
    """Fills in the verdict of every change with a test, one family: Holm's adjusted p
    over all of them holds the chance of any false faster or slower to ALPHA for the
    whole comparison. min_change: the minimum change of each kind, by test name."""
    tested = [change for change in changes if change["p"] is not None]
    for change, adjusted in zip(tested, holm([change["p"] for change in tested])):
        change["adjusted_p"] = adjusted
        change["min_change"] = min_change[change["test"]]
        change["verdict"] = str(
            verdicts(change["ratio"], change["low"], change["high"], adjusted, change["min_change"])
        )
    return changes


def min_changes(percent=None):
    """The minimum change of each kind of comparison, by test name: the defaults, or
    one share for both."""
    if percent is not None:
        return {PAIRED_TEST: percent, UNPAIRED_TEST: percent}
    return {PAIRED_TEST: PAIRED_MIN_CHANGE, UNPAIRED_TEST: UNPAIRED_MIN_CHANGE}
