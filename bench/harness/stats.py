"""The statistics of a figure over its repeats."""

import statistics


def median_min_max(values):
    """The median, minimum and maximum of the values; None each when there are none."""
    if not values:
        return None, None, None
    return statistics.median(values), min(values), max(values)


def summarize(repeats, figures):
    """Median, minimum and maximum of each figure over the repeats (None if unmeasured)."""
    summary = {"median": {}, "min": {}, "max": {}}
    for figure in figures:
        values = [repeat[figure] for repeat in repeats if repeat.get(figure) is not None]
        (
            summary["median"][figure],
            summary["min"][figure],
            summary["max"][figure],
        ) = median_min_max(values)
    return summary
