"""A batch of pairs at once in words, under a comparison's figures: its rounds and
pairs, how far the ID run's pairs spread and agree within a round, the test that
follows, and beside the ID run's verdict the same change on the time it held its CPU
(harness.worked_out.pairs_at_once)."""

from pathlib import Path
from statistics import median

from harness.basics.stats import ALPHA
from harness.basics.text import change_text, markdown, verdict_text
from harness.recorded.figures.kinds import counter
from harness.recorded.figures.table import BY_KEY
from harness.worked_out.pairs_at_once import pairs_at_once

ID_WORDS = BY_KEY["id_ms"].words


def correlation_text(correlation):
    estimate, low, high = correlation
    if estimate is None:
        return "n/a"  # one round, or no spread at all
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


def agreement_rows(names, batches, min_change=None):
    """A row for each A/A batch of pairs at once (names: its records' files): its pairs a
    round and rounds, the share of its ID runs' time spent waiting for a CPU, and of each
    way of measuring the ID run its pairs' spread, intra-round correlation and change."""
    rows = []
    for (first, _), (baseline, other) in zip(names, batches):
        found = pairs_at_once(baseline, other, min_change, one_pair=True) or []
        if not found:
            continue
        runs = [r for record in (baseline, other) for r in record["repeats"] if r.get("id_ms")]
        waits = [counter("id", "run_delay_ms")(r) for r in runs]
        waited = sum(w for w in waits if w) / sum(r["id_ms"] for r in runs)
        times = sorted(r["id_ms"] / 1000 for r in runs)
        elapsed = found[0]
        row = [
            Path(first).name.removesuffix("-1.json"),
            str(elapsed.pairs // elapsed.rounds),
            str(elapsed.rounds),
            f"{median(times):.1f} ({times[0]:.1f}–{times[-1]:.1f})",
            f"{waited:.1%}",
        ]
        for agreement in found:
            row += [
                f"{agreement.spread:.1%}",
                correlation_text(agreement.correlation),
                f"{change_text(agreement.change)} {agreement.change['verdict']}",
            ]
        rows.append(row)
    return rows


def agreement_lines(names, batches, min_change=None):
    """The table of agreement_rows, with what it shows."""
    head = ["batch", "K", "rounds", "ID run s", "waiting", "spread", "correlation", "change"]
    head += ["held: spread", "held: correlation", "held: change"]
    rows = agreement_rows(names, batches, min_change)
    if not rows:
        return []
    return [
        "A/A batches of K pairs a round: the ID runs' seconds, median (minimum–maximum), and "
        "the share of their time spent waiting for a CPU; the spread of the ID run's pair "
        "ratios (the standard deviation of their logarithms), their intra-round correlation "
        "(95 % interval) and the change with its verdict (several pairs a round: on the round "
        "means; one: the paired t); the same of the time each run held its CPU (waiting taken "
        "out):",
        "",
        *markdown(head, rows, ["l"] + ["r"] * (len(head) - 1)),
        "",
    ]
