"""bench/compare's comparison as printed: records side by side, the first the baseline,
with each figure's verdict (worked out in harness.worked_out.verdicts) in words beside
its interval, and the comparison's warnings, machines and context; its command line is
harness.commands.compare."""

from harness.shown.blocks import Heading, bullets, lines, table, to_markdown
from harness.recorded.warnings.kinds import warning, warning_line
from harness.recorded.context import CONTEXT_KEYS, context_value
from harness.recorded.figures.table import BY_KEY
from harness.shown.finding import answer_lines, limits_line, shown_names, values_text
from harness.worked_out.unlike import far_apart, unlike
from harness.worked_out.verdicts import PRIMARY, figure_rows
from harness.shown.comparison.write_path import write_path_blocks
from harness.shown.rotation import rotation_line
from harness.shown.pairs_at_once import pairs_lines
from harness.worked_out import machines
from harness.basics.sequential import record_alpha
from harness.basics.stats import ALPHA, FEW_REPEATS, MIN_CHANGE, PAIRED_TEST, RANK_CHECK
from harness.basics.stats import SEPARATE_DRIFT, UNPAIRED_TEST
from harness.basics.text import change_text, letter, number, spread, verdict_rule, verdict_text
from harness.recorded.warnings.checks import same_records

FIGURE_LABELS = {key: BY_KEY[key].label for key in PRIMARY}
COUNTS = [("RAW write calls", "raw_write_calls"), ("ID write calls", "id_write_calls")]
# The page and section that tell how a comparison is judged: its note and --help name it.
COMPARING = "docs/bench/comparing.md#comparing"


def conditions_that_differ(names, records):
    """A warning for each condition the records differ in, but those asked of a batch."""
    return [
        f"- {warning_line(warning(condition.kind, shown=values_text(names, values)))}"
        for condition, values in unlike(records)
    ]


def record_warnings(letters, records):
    """Every warning each record carries, led by its letter."""
    return [
        f"- {tag}: {warning_line(found)}"
        for tag, record in zip(letters, records)
        for found in record["warnings"]
    ]


def _figure_cells(row):
    figure = row["figure"]
    cells = [figure.label]
    for summary, count in zip(row["summaries"], row["counts"]):
        cells.append(spread(*summary, figure.unit, count))
    first = [cells[0], cells[1]]
    for text, other in zip(cells[2:], row["others"]):
        first += [
            text,
            number(other["to_baseline"], "ratio"),
            change_text(other["verdict"]),
            verdict_text(other["verdict"], figure.words),
        ]
    return first


def figures_note(min_change, alpha=ALPHA):
    """What the table of figures shows, above it."""
    first = " and ".join(FIGURE_LABELS[key] for key in PRIMARY)
    changed = "it" if len(PRIMARY) == 1 else "they"
    rule = verdict_rule(MIN_CHANGE if min_change is None else min_change)
    return (
        "Each record: median (minimum–maximum) of its repeats; ratio to A's median; the "
        "change the verdict weighs with the interval the verdict used, at its confidence "
        f"(one batch: geometric mean of the pair ratios, {PAIRED_TEST}; else ratio of the "
        f"geometric means, {UNPAIRED_TEST} on the logarithms, {RANK_CHECK} as a check). "
        f"False alarms of the whole comparison held to {alpha:.2g}, split between the "
        f"records against A; for each, {first} first, simultaneous intervals (Bonferroni); "
        f"the other figures tested only once {changed} changed, else estimates. {rule[0].upper()}"
        f"{rule[1:]}; separate records that changed by less than {SEPARATE_DRIFT:.0%} "
        f"carry their drift as a caveat; at least {FEW_REPEATS} repeats a side. "
        f"See {COMPARING}."
    )


def machine_blocks(letters, records, across_machines):
    """With records of more than one machine, or names and fingerprints that disagree:
    a table of the machines, and the warnings of the comparison as printed."""
    found = machines.flags(letters, records)
    several = len(machines.machine_names(records)) > 1
    if across_machines and several:
        found.append(machines.across_warning(letters, records))
    if not several and not found:
        return [], []
    rows = [
        [row["name"], row["fingerprint"], ", ".join(row["disks"]), ", ".join(row["records"])]
        for row in machines.machine_rows(letters, records)
    ]
    head = ["machine", "fingerprint", "block device", "records"]
    blocks = [Heading("Machines"), table(head, rows, ["l"] * len(head))]
    if several and not across_machines:
        blocks.append(
            lines(
                "Records of different machines are set side by side with no verdict "
                "(--across-machines gives one)."
            )
        )
    return blocks, [f"- {warning_line(w)}" for w in found]


def comparison_blocks(names, records, min_change=None, rows=None, across_machines=False):
    """The comparison as blocks: its answer, the write path where it differs, the
    figures, the warnings, the machines when more than one, the context that differs;
    rows: its figure_rows, when already worked out."""
    rows = rows or figure_rows(records, min_change, across_machines)
    letters = [letter(index) for index in range(len(records))]
    heads = [f"{tag}: {name}" for tag, name in zip(letters, shown_names(names, records))]
    if len(machines.machine_names(records)) > 1:
        heads = [f"{head} on {machines.name_of(r)}" for head, r in zip(heads, records)]
    context_rows = []
    for key in CONTEXT_KEYS:
        values = [record["context"].get(key) for record in records]
        if key in ("date", "host") or any(v != values[0] for v in values):
            context_rows.append([key] + [context_value(key, v) for v in values])
    head = ["figure", "A"]
    for other in letters[1:]:
        head += [other, f"{other} ÷ A", f"{other}: change (interval)", f"{other}: verdict"]
    cells = [_figure_cells(row) for row in rows]
    for label, key in COUNTS:
        counts = [record.get(key) for record in records]
        row = [label, number(counts[0])]
        for count in counts[1:]:
            to_baseline = count / counts[0] if count is not None and counts[0] else None
            row += [number(count), number(to_baseline, "ratio"), "—", "—"]
        cells.append(row)
    # The verdicts are words: left, so that a page can wrap them.
    align = ["l", "r"] + ["r", "r", "r", "l"] * (len(letters) - 1)
    blocks = [lines(*answer_lines(names, records, rows))] + write_path_blocks(letters, records)
    blocks += [Heading("Figures")]
    note = [figures_note(min_change, record_alpha(records)), limits_line(records[0])]
    note.append(rotation_line(letters, records))
    note += pairs_lines(letters, records, min_change, record_alpha(records))
    blocks += [table(head, cells, align), lines(*(line for line in note if line))]
    machine_table, machine_warnings = machine_blocks(letters, records, across_machines)
    warnings = (
        conditions_that_differ(letters, records)
        + [f"- {warning_line(w)}" for w in far_apart(letters, records)]
        + record_warnings(letters, records)
        + machine_warnings
        + [f"- {warning_line(w)}" for w in same_records(letters, records)]
    )
    if warnings:
        # Each warning line is a Markdown bullet already; the block holds its text.
        blocks += [Heading("Warnings"), bullets(w.removeprefix("- ") for w in warnings)]
    blocks += machine_table
    return blocks + [
        Heading("Context"),
        table([""] + heads, context_rows, ["l"] * (len(heads) + 1)),
    ]


def comparison(names, records, min_change=None, rows=None, across_machines=False):
    """The comparison as printed: Markdown lines."""
    return to_markdown(comparison_blocks(names, records, min_change, rows, across_machines))
