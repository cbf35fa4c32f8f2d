"""The report of a record: the table of idbench's figures beside its limits, the memory
line, the headline and the record's warnings. The rows are built as data; harness.basics.text
prints them."""

import json

from harness.shown.blocks import lines, table, to_markdown
from harness.worked_out.comparison import SCHEMA as COMPARISON_SCHEMA
from harness.recorded.warnings.kinds import KINDS, known_before, warning_line
from harness.shown.certainty import uncertain, with_range
from harness.shown.counters import counter_blocks
from harness.shown.durable import durable_blocks, durable_headline
from harness.shown.finding import limits_line, repeats_said
from harness.shown.rotation import setup_rotation_line
from harness.recorded.figures.table import BY_KEY, FIGURES, RATE_UNITS, rate
from harness.recorded.schema import comparison_generated, record_schema as made_schema
from harness.recorded.schema import schema_text
from harness.basics.text import markdown, number, spread
from harness.shown.views import HEADLINE_RATIO, MEMORY, REPORT_ROWS

HEAD = [
    "run",
    "bytes written",
    "write calls",
    "idbench ms",
    "limit ms",
    "idbench ÷ limit, ratio",
    "idbench / limit, rates",
]


def summary_of(record, key):
    """A figure's (median, minimum, maximum) in the record."""
    return tuple(record[part][key] for part in ("median", "min", "max"))


def _rate(record, key):
    ms = record["median"][key]
    return rate(key, ms, record["raw_bytes"], record["limit_write_calls"]["id"])


def table_rows(record):
    """The table's rows as data; the until-on-disk row only where --sync measured it."""
    rows = []
    for row in REPORT_ROWS:
        if record["median"][row.idbench] is None and row.needs_sync:
            continue
        rows.append(
            {
                "run": row.name,
                "bytes": record[f"{row.run}_bytes"],
                "write_calls": record[f"{row.run}_write_calls"],
                "limit_write_calls": record["limit_write_calls"][row.run],
                "idbench": summary_of(record, row.idbench),
                "limit": summary_of(record, row.limit),
                "ratio": summary_of(record, row.ratio),
                "rates": (_rate(record, row.idbench), _rate(record, row.limit)),
                "rate_unit": RATE_UNITS[row.run],
            }
        )
    return rows


def _calls(calls, limit):
    if calls is None:
        return f"n/a (limit {limit})"
    return str(calls) if calls == limit else f"{calls} (limit {limit})"


def _cells(row, repeats):
    return [
        row["run"],
        str(row["bytes"]),
        _calls(row["write_calls"], row["limit_write_calls"]),
        spread(*row["idbench"], "ms", repeats),
        spread(*row["limit"], "ms", repeats),
        number(row["ratio"][0], "ratio"),
        f"{number(row['rates'][0])} / {number(row['rates'][1])} {row['rate_unit']}",
    ]


def headline(record):
    """The headline's two numbers as data: how many times smaller the ID file is, and
    the ID run's time over the RAW run's (the median of the per-repeat ratios), with
    that ratio's (median, minimum, maximum) and the count of repeats behind it."""
    return {
        # None for an empty test-id.dat (a record that says so is read, not refused).
        "id_file_smaller": record["raw_bytes"] / record["id_bytes"] if record["id_bytes"] else None,
        HEADLINE_RATIO: record["median"][HEADLINE_RATIO],
        "summary": summary_of(record, HEADLINE_RATIO),
        "repeats": len(record["repeats"]),
    }


def headline_line(record, min_change=None):
    """The headline as printed: the report's answer, and with durable lines what one
    costs against a flushed one; uncertain by the spread warning's limit at min_change
    (the one the record's warnings were worked out at)."""
    durable = durable_headline(record, min_change)
    said = _headline_text(headline(record), min_change)
    return said + (f" {durable}" if durable else "")


def _inverse(value):
    return 1 / value if value else None


def _headline_text(found, min_change=None):
    smaller = found["id_file_smaller"]
    line = (
        f"Headline: test-id.dat is {smaller:.1f} times smaller than test-raw.dat, and its run "
        "took "
        if smaller is not None
        else "Headline: test-id.dat is empty, and its run took "
    )
    longer = found[HEADLINE_RATIO]
    if not longer or longer <= 0:
        return line + "an unmeasurably different time."
    summary = found["summary"]
    median, low, high = summary
    if longer >= 1:
        shown, words = summary, "longer"
    else:  # the inverse, its range turned round with it
        shown, words = (_inverse(median), _inverse(high), _inverse(low)), "shorter"
    said = with_range(shown, lambda value: f"{value:.1f}", found["repeats"])
    return line + f"{said} times {words}" + uncertain([("its", summary)], min_change) + "."


def report_blocks(record, before_table=True, with_headline=True, min_change=None):
    """The report as blocks: the headline (unless shown elsewhere), how the figures were
    made, the table, the memory line, then the record's warnings (those known before
    measuring unless already shown); the headlines' uncertainty by the spread warning's
    limit at min_change, as the record's warnings were worked out."""
    repeats = len(record["repeats"])
    counts, limits = repeats_said([record])
    if repeats > 1:
        how = f"median of {counts} interleaved repeats{limits}, minimum–maximum in brackets"
    else:
        how = "1 repeat"
    first = [headline_line(record, min_change)] if with_headline else []
    first.append(f"Sink: {record['context']['sink']}; {how}; times in ms.")
    first += [line for line in [limits_line(record), setup_rotation_line(record)] if line]
    last = []
    memory = summary_of(record, MEMORY)
    unit = BY_KEY[MEMORY].unit
    if memory[0] is None:
        last.append("idbench peak resident memory: not measured")
    else:
        last.append(f"idbench peak resident memory: {spread(*memory, unit, repeats)} MiB")
    last += [warning_line(w) for w in record["warnings"] if before_table or not known_before(w)]
    return [
        lines(*first),
        table(HEAD, [_cells(row, repeats) for row in table_rows(record)]),
        *counter_blocks(record, min_change),
        *durable_blocks(record),
        lines(*last),
    ]


def report_lines(record, before_table=True):
    """The report as printed (see report_blocks)."""
    return to_markdown(report_blocks(record, before_table))


def figures_table():
    """The table of figures, as the README shows it."""
    units = {
        "ms": "ms",
        "µs": "µs a line",
        "KiB": "KiB (shown in MiB)",
        "ratio": "ratio",
        "share": "share (shown in %)",
        "count": "count",
    }
    rows = [
        [
            f"`{figure.key}`",
            figure.label,
            units[figure.unit],
            figure.better,
            ("measured: " if figure.measured else "per repeat: ") + figure.description,
        ]
        for figure in FIGURES
    ]
    return markdown(["key", "label", "unit", "better", "what it is"], rows, ["l"] * 5)


def warning_kinds_table():
    """The table of warning kinds, as the README shows it."""
    rows = [[f"`{kind.name}`", kind.known, kind.means, kind.action] for kind in KINDS]
    return markdown(["kind", "known", "what it means", "what to do"], rows, ["l"] * 4)


def record_schema():
    """The newest record version's schema, made whole from the tables."""
    return schema_text(made_schema()).rstrip("\n").split("\n")


def comparison_schema():
    """The comparison's schema, its figures' units made from the table of figures."""
    committed = json.loads(COMPARISON_SCHEMA.read_text(encoding="utf-8"))
    return schema_text(comparison_generated(committed)).rstrip("\n").split("\n")
