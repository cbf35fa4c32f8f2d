"""The report's block of what the processor and the scheduler counted: each counter
figure of the view (harness.shown.views.COUNTER_ROWS) with its median and range, idbench's
sampling error, and a headline of what a flushed line costs; or the one line that says
why the counters are absent. Rows as data; harness.basics.text prints them."""

from harness.shown.blocks import lines, table
from harness.shown.certainty import uncertain, with_range
from harness.recorded.figures.table import BY_KEY
from harness.basics.text import number, spread
from harness.shown.views import COUNTER_HEADLINE, COUNTER_ROWS


def absent_reason(record):
    """Why the record holds no hardware counters, in one line; None when it does, or
    when it was made before anything was counted (then nothing is said of them)."""
    counted = [repeat.get("counters") for repeat in record["repeats"]]
    return next((c["hardware_absent"] for c in counted if c and c["hardware_absent"]), None)


def sampling_error(record, run):
    """The largest sampling error of one of idbench's runs over the repeats: (ms,
    instructions, their share of the run's smallest count); None where not counted."""
    counted = [((r.get("counters") or {}).get("runs") or {}).get(run) for r in record["repeats"]]
    counted = [c for c in counted if c and c["sampling_error_ms"] is not None]
    if not counted:
        return None
    error_ms = max(c["sampling_error_ms"] for c in counted)
    errors = [c["sampling_error_instructions"] for c in counted]
    if None in errors:
        return error_ms, None, None
    smallest = min(c["instructions_user"] + c["instructions_kernel"] for c in counted)
    return error_ms, max(errors), max(errors) / smallest


def _error_text(run, found):
    error_ms, instructions, share = found
    text = f"{run} run at most {error_ms:.1f} ms"
    return text + (f", {instructions} instructions ({share:.4%})" if share is not None else "")


def counter_rows(record):
    """Each shown counter figure: its label and (median, minimum, maximum)."""
    return [
        (BY_KEY[key], tuple(record[part][key] for part in ("median", "min", "max")))
        for key in COUNTER_ROWS
    ]


def where_the_time_goes(record, repeats=1, min_change=None):
    """What a flushed line costs, in words, from the medians; with repeats over 1 each
    with its repeats' range, and called uncertain where they spread beyond the spread
    warning's limit at min_change (the report's; a chart's title has its whiskers); None
    where not counted."""
    kernel, user, kernel_share = (
        tuple(record[part][key] for part in ("median", "min", "max")) for key in COUNTER_HEADLINE
    )
    if None in (kernel[0], user[0], kernel_share[0]):
        return None

    def count(value):
        return number(value, "count")

    said = (
        f"each flushed line costs {with_range(kernel, count, repeats)} kernel instructions (the "
        f"write itself) and {with_range(user, count, repeats)} in idbench itself; "
        f"{with_range(kernel_share, lambda value: f'{value:.0%}', repeats)} of the ID run's "
        "CPU time is in the kernel"
    )
    if repeats < 2:
        return said
    named = [("the kernel's", kernel), ("idbench's", user), ("the kernel share's", kernel_share)]
    return said + uncertain(named, min_change)


def _headline(record, min_change):
    said = where_the_time_goes(record, len(record["repeats"]), min_change)
    return f"Where the time goes: {said}." if said else None


def counter_blocks(record, min_change=None):
    """The block as printed: a table and its lines, or the line saying why not; its
    headline uncertain by the spread warning's limit at min_change."""
    reason = absent_reason(record)
    repeats = len(record["repeats"])
    rows = [
        [figure.label, spread(*summary, figure.unit, repeats)]
        for figure, summary in counter_rows(record)
        if summary[0] is not None
    ]
    said = []
    if reason:
        said.append(f"Hardware counters: none ({reason}).")
    errors = [(run.upper(), sampling_error(record, run)) for run in ("raw", "id")]
    errors = [_error_text(run, found) for run, found in errors if found]
    if errors:
        said.append(f"Sampling error of idbench's counts: {'; '.join(errors)}.")
    headline = _headline(record, min_change)
    said += [headline] if headline else []
    blocks = [table(["counted", "median (min–max)"], rows)] if rows else []
    return blocks + ([lines(*said)] if said else [])
