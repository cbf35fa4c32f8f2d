"""The statistics of a figure over its repeats, and the verdict on two sets of repeats."""

import statistics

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
TEST_NAME = "Mann-Whitney U"


def median_min_max(values):
    """The median, minimum and maximum of the values; None each when there are none."""
    if not values:
        return None, None, None
    return statistics.median(values), min(values), max(values)


def verdict(baseline, other, min_change=DEFAULT_MIN_CHANGE):
    """The verdict on `other`'s repeats against the baseline's, as data: which way
    ("higher", "lower"), "within" (a real difference smaller than the minimum change),
    "no clear difference", "too few repeats" or "n/a"; the p-value; the change of the
    medians (other ÷ baseline − 1)."""
    result = {"verdict": "n/a", "p": None, "change": None, "test": TEST_NAME}
    if not baseline or not other:
        return result
    base_median = statistics.median(baseline)
    if base_median:
        result["change"] = statistics.median(other) / base_median - 1
    if len(baseline) < FEW_REPEATS or len(other) < FEW_REPEATS:
        result["verdict"] = "too few repeats"
        return result
    test = scipy_stats.mannwhitneyu(other, baseline, alternative="two-sided")
    result["p"] = float(test.pvalue)
    if test.pvalue >= ALPHA:
        result["verdict"] = "no clear difference"
    elif result["change"] is None or abs(result["change"]) < min_change:
        result["verdict"] = "within"
    else:
        # U counts the pairs in which `other` is the larger: more than half, higher.
        higher = test.statistic > len(other) * len(baseline) / 2
        result["verdict"] = "higher" if higher else "lower"
    return result
