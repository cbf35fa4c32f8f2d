"""The statistics of pairs measured several at once, in rounds: each round's mean of its
pairs' log ratios, and how far pairs of one round agree beyond chance (the intra-round
correlation), from one-way random-effects ANOVA with the round as the group.

Pairs of one round share its moment (a burst of load, the CPUs' rotation), so their
ratios may agree: a test that counts every pair as independent then claims more
certainty than the pairs hold, while the round means are independent whatever they
share."""

import numpy as np
from scipy import stats as scipy_stats


def round_labels(rounds):
    """The rounds' labels as an array and the distinct rounds, in their first order."""
    labels = np.asarray(rounds)
    return labels, list(dict.fromkeys(labels.tolist()))


def round_means(logs, rounds):
    """Each round's mean of the logs (pairs on the last axis, `rounds` the round of each
    pair): an array with the rounds on the last axis, in their first order."""
    logs = np.asarray(logs, dtype=float)
    labels, distinct = round_labels(rounds)
    return np.stack([logs[..., labels == r].mean(axis=-1) for r in distinct], axis=-1)


def intra_round_correlation(logs, rounds, confidence=0.95):
    """The intra-round correlation of the pairs' log ratios, ICC(1) of one-way random
    effects, with its interval at the confidence (the F distribution of the mean squares'
    ratio): (estimate, low, high); None each with fewer than two rounds or no round of
    two pairs. Rounds of unequal sizes take the mean squares' weighted size k0
    (Σn − Σn² / Σn) / (rounds − 1), exact when the rounds are balanced and close
    otherwise. The estimate is below 0 when the round means agree better than chance."""
    logs = np.asarray(logs, dtype=float)
    labels, distinct = round_labels(rounds)
    groups = [logs[labels == r] for r in distinct]
    sizes = np.array([len(group) for group in groups], dtype=float)
    total, count = sizes.sum(), len(groups)
    if count < 2 or total - count < 1:
        return None, None, None
    grand = logs.mean()
    between = sum(n * (g.mean() - grand) ** 2 for n, g in zip(sizes, groups)) / (count - 1)
    within = sum(float(((g - g.mean()) ** 2).sum()) for g in groups) / (total - count)
    size = (total - (sizes**2).sum() / total) / (count - 1)
    freedom = (count - 1, total - count)
    tail = 0.5 + confidence / 2
    if within == 0:
        # Every round's pairs alike: all the spread is the rounds' (none at all: no answer).
        return (1.0, 1.0, 1.0) if between > 0 else (None, None, None)
    ratio = between / within
    low_ratio = ratio / scipy_stats.f.ppf(tail, *freedom)
    high_ratio = ratio * scipy_stats.f.ppf(tail, *freedom[::-1])

    def icc(f):
        return float((f - 1) / (f + size - 1))

    return icc(ratio), icc(low_ratio), icc(high_ratio)
