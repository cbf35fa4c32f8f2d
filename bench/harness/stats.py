"""The statistics of a figure over its repeats."""

import statistics


def summarize(repeats, figures):
    """Median, minimum and maximum of each figure over the repeats (None if unmeasured)."""
    summary = {"median": {}, "min": {}, "max": {}}
    for figure in figures:
        values = [repeat[figure] for repeat in repeats if repeat.get(figure) is not None]
        summary["median"][figure] = statistics.median(values) if values else None
        summary["min"][figure] = min(values) if values else None
        summary["max"][figure] = max(values) if values else None
    return summary
