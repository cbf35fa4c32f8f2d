"""A batch of pairs at once in words, under a comparison's figures: its rounds and
pairs, how far the ID run's pairs spread and agree within a round, the test that
follows, and beside the ID run's verdict the same change on the time it held its CPU
(harness.worked_out.pairs_at_once)."""

from harness.basics.stats import ALPHA
from harness.basics.text import change_text, verdict_text
from harness.recorded.figures.table import BY_KEY
from harness.worked_out.pairs_at_once import pairs_at_once

ID_WORDS = BY_KEY["id_ms"].words


def correlation_text(correlation):
    estimate, low, high = correlation
    if estimate is None:
        return "not known from one round"
    return f"{estimate:.2f} ({low:.2f} to {high:.2f})"


def pairs_lines(tags, records, min_change=None, alpha=ALPHA):
    """For each record against the first, of one batch of pairs at once: its pairs'
    agreement and the ID run's change on the time it held its CPU, in a line; none for
    records of anything else. alpha: the comparison's, split between the records
    against the first as their verdicts are."""
    share = alpha / max(1, len(records) - 1)
    made = []
    for tag, record in zip(tags[1:], records[1:]):
        found = pairs_at_once(records[0], record, min_change, share)
        if not found:
            continue
        elapsed, *held = found
        line = (
            f"Pairs at once: {elapsed.rounds} rounds of {elapsed.pairs // elapsed.rounds} pairs; "
            f"{tag}'s ID run's pair ratios spread {elapsed.spread:.1%}, their intra-round "
            f"correlation {correlation_text(elapsed.correlation)}, so the verdict is drawn "
            f"from the round means ({elapsed.change['test']})."
        )
        if held:
            held = held[0]
            line += (
                f" On the time it held its CPU (its waiting for one taken out: spread "
                f"{held.spread:.1%}, correlation {correlation_text(held.correlation)}), "
                f"{tag}'s ID run is {change_text(held.change)}: "
                f"{verdict_text(held.change, ID_WORDS)}; beside the verdict, not instead: it "
                "cancels another process's turn on the CPU, not what it does to the caches, "
                "the memory or the disk."
            )
        made.append(line)
    return made
