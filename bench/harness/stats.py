"""The statistics of a figure over its repeats, and the verdict on two sets of repeats."""

import math
import statistics
import warnings

from scipy import stats as scipy_stats

ALPHA = 0.05
# A verdict needs at least this many repeats on each side.
FEW_REPEATS = 5
# The smallest difference of the medians that a verdict calls faster or slower. Two
# null-sink records of 5 repeats, the same build made one after the other here,
# differed by up to DEFAULT_MIN_CHANGE_BASIS in a median, with no change at all: a
# smaller minimum would let the machine's own drift be called faster or slower.
DEFAULT_MIN_CHANGE = 0.10
DEFAULT_MIN_CHANGE_BASIS = "8.5 %"
# Records of different runs: their repeats are two samples, compared by rank.
UNPAIRED_TEST = "Mann-Whitney U"
# Records of one batch: repeat i of each ran minutes apart, under the same load, so
# each pair's ratio is a measurement with the machine's drift taken out. A t-test on
# the logarithms of those ratios (a ratio of 1.05 and one of 1 / 1.05 weigh alike) can
# decide with 5 pairs; the exact Wilcoxon signed-rank test cannot (its smallest
# two-sided p with 5 pairs is 0.0625).
PAIRED_TEST = "paired t"


def median_min_max(values):
    """The median, minimum and maximum of the values; None each when there are none."""
    if not values:
        return None, None, None
    return statistics.median(values), min(values), max(values)


def _decided(result, p, min_change):
    """The result with its verdict from p and the change."""
    result["p"] = p
    if p >= ALPHA:
        result["verdict"] = "no clear difference"
    elif result["change"] is None or abs(result["change"]) < min_change:
        result["verdict"] = "within"
    else:
        result["verdict"] = "higher" if result["change"] > 0 else "lower"
    return result


def verdict(baseline, other, min_change=DEFAULT_MIN_CHANGE):
    """The verdict on `other`'s repeats against the baseline's, as data: which way
    ("higher", "lower"), "within" (a real difference smaller than the minimum change),
    "no clear difference", "too few repeats" or "n/a"; the p-value; the change of the
    medians (other ÷ baseline − 1); the test."""
    result = {"verdict": "n/a", "p": None, "change": None, "test": UNPAIRED_TEST}
    if not baseline or not other:
        return result
    base_median = statistics.median(baseline)
    if base_median:
        result["change"] = statistics.median(other) / base_median - 1
    if len(baseline) < FEW_REPEATS or len(other) < FEW_REPEATS:
        result["verdict"] = "too few repeats"
        return result
    test = scipy_stats.mannwhitneyu(other, baseline, alternative="two-sided")
    result = _decided(result, float(test.pvalue), min_change)
    if result["verdict"] in ("higher", "lower"):
        # U counts the pairs in which `other` is the larger: more than half, higher.
        higher = test.statistic > len(other) * len(baseline) / 2
        result["verdict"] = "higher" if higher else "lower"
    return result


def paired_verdict(pairs, min_change=DEFAULT_MIN_CHANGE):
    """The verdict on pairs of (baseline, other) values, each pair from one repeat of
    a batch, as verdict() gives it; the change is the geometric mean of the pairs'
    ratios less 1, what the test tests. A pair with a value missing or not above 0 is
    left out."""
    result = {"verdict": "n/a", "p": None, "change": None, "test": PAIRED_TEST}
    kept = [(a, b) for a, b in pairs if a is not None and b is not None and a > 0 < b]
    logs = [math.log(b / a) for a, b in kept]
    if not logs:
        return result
    result["change"] = math.exp(statistics.fmean(logs)) - 1
    if len(logs) < FEW_REPEATS:
        result["verdict"] = "too few repeats"
        return result
    if max(logs) == min(logs):
        # Every pair the same ratio: no spread for a t statistic; the data decide.
        return _decided(result, 1.0 if logs[0] == 0 else 0.0, min_change)
    with warnings.catch_warnings():
        # Ratios nearly alike make scipy warn of lost precision; the p it gives is
        # then tiny, which is right.
        warnings.simplefilter("ignore", RuntimeWarning)
        test = scipy_stats.ttest_rel([math.log(b) for _, b in kept], [math.log(a) for a, _ in kept])
    return _decided(result, float(test.pvalue), min_change)
