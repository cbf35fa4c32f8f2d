"""How sure a headline's figures are: each with the minimum–maximum of its repeats, as
the tables give it, and the words that call the headline uncertain where a figure's
repeats spread beyond what the spread warning allows (harness.recorded.warnings.checks:
one rule for the warning and the headline)."""

from harness.basics.text import share
from harness.recorded.warnings.checks import spread_share, spreads_beyond, thresholds


def with_range(summary, shown, repeats):
    """A figure's (median, minimum, maximum) as "36.7 (27.3–42.5)", each value shown
    by shown; the median alone for one repeat."""
    median, low, high = summary
    text = shown(median)
    if repeats < 2 or low is None or high is None:
        return text
    return f"{text} ({shown(low)}–{shown(high)})"


def uncertain(named, min_change=None):
    """The words that call a headline uncertain, for the figures among named (each a
    name, "its" for the headline's own, and a summary) whose repeats spread beyond the
    spread warning's limit: ", uncertain: its repeats spread over 72% of their median
    (over 70%)"; "" when none does."""
    beyond = [
        f"{name} repeats spread over {share(spread_share(*summary))} of their median"
        for name, summary in named
        if spreads_beyond(*summary, min_change)
    ]
    if not beyond:
        return ""
    return f", uncertain: {' and '.join(beyond)} (over {share(thresholds(min_change)[0])})"
