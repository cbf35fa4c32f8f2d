"""Whether records are alike enough to be compared as measuring one thing: of one
batch (their repeats paired one to one), and the conditions (harness.recorded.conditions)
they differ in, but those a batch's setups differ in as asked, and how far apart in time
they were measured."""

from harness.recorded.conditions import CONDITIONS
from harness.recorded.record import measured_span
from harness.recorded.warnings.kinds import FAR_APART_HOURS, warning
from harness.worked_out import machines


def same_batch(baseline, other):
    """Whether two records come from one batch, so that their repeats pair one to one:
    of one batch id, one machine and as many repeats."""
    first, second = baseline.get("batch"), other.get("batch")
    return (
        first is not None
        and second is not None
        and first["id"] == second["id"]
        and machines.same_machine(baseline, other)
        and len(baseline["repeats"]) == len(other["repeats"])
    )


def unlike(records):
    """Each condition the records (the first the baseline) differ in, with each one's
    value: every condition for separate records, those not asked for in one batch."""
    one_batch = all(same_batch(records[0], record) for record in records[1:])
    found = []
    for condition in CONDITIONS:
        values = [condition.value(record) for record in records]
        if any(value != values[0] for value in values) and not (condition.asked and one_batch):
            found.append((condition, values))
    return found


def far_apart(letters, records):
    """A far-apart warning for each record measured more than FAR_APART_HOURS before
    or after the baseline, unless the two are setups of one batch; letters: the records'
    letters, which the warnings name."""
    found, base = [], measured_span(records[0])
    for tag, record in zip(letters[1:], records[1:]):
        span = measured_span(record)
        if same_batch(records[0], record) or not base or not span:
            continue
        (base_start, base_end), (start, end) = base, span
        gap = max(start - base_end, base_start - end).total_seconds() / 3600
        if gap > FAR_APART_HOURS:
            found.append(
                warning(
                    "far-apart",
                    base=letters[0],
                    other=tag,
                    hours=gap,
                    base_date=records[0]["context"]["date"],
                    other_date=record["context"]["date"],
                )
            )
    return found
