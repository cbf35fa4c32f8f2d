"""The report of a record: the table of idbench's figures beside its limits, the memory
line, the headline and the record's warnings. The rows are built as data; harness.text
prints them."""

import argparse
import json
import sys

from harness.blocks import lines, table, to_markdown
from harness.warning_kinds import KINDS, known_before, warning_line
from harness.cli import output_file
from harness.counter_report import counter_blocks
from harness.figures import BY_KEY, FIGURES, RATE_UNITS, rate
from harness.record import RECORD_VERSION, RecordError, load, schema_path
from harness.schema import generated, schema_text
from harness.text import markdown, number, spread
from harness.views import HEADLINE_RATIO, MEMORY, REPORT_ROWS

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
    the ID run's time over the RAW run's (the median of the per-repeat ratios)."""
    return {
        "id_file_smaller": record["raw_bytes"] / record["id_bytes"],
        HEADLINE_RATIO: record["median"][HEADLINE_RATIO],
    }


def _headline_line(found):
    line = (
        f"Headline: test-id.dat is {found['id_file_smaller']:.1f} times smaller than "
        "test-raw.dat, and its run took "
    )
    longer = found[HEADLINE_RATIO]
    if not longer or longer <= 0:
        return line + "an unmeasurably different time."
    if longer >= 1:
        return line + f"{longer:.1f} times longer."
    return line + f"{1 / longer:.1f} times shorter."


def report_blocks(record, before_table=True):
    """The report as blocks: the warnings known before measuring (unless already
    shown) and how the figures were made, the table, then the memory line, the headline
    and the measured warnings."""
    repeats = len(record["repeats"])
    if repeats > 1:
        how = f"median of {repeats} interleaved repeats, minimum–maximum in brackets"
    else:
        how = "1 repeat"
    first = []
    if before_table:
        first += [warning_line(w) for w in record["warnings"] if known_before(w)]
    first.append(f"Sink: {record['context']['sink']}; {how}; times in ms.")
    last = []
    memory = summary_of(record, MEMORY)
    unit = BY_KEY[MEMORY].unit
    if memory[0] is None:
        last.append("idbench peak resident memory: not measured")
    else:
        last.append(f"idbench peak resident memory: {spread(*memory, unit, repeats)} MiB")
    last.append(_headline_line(headline(record)))
    last += [warning_line(w) for w in record["warnings"] if not known_before(w)]
    return [
        lines(*first),
        table(HEAD, [_cells(row, repeats) for row in table_rows(record)]),
        *counter_blocks(record),
        lines(*last),
    ]


def report_lines(record, before_table=True):
    """The report as printed (see report_blocks)."""
    return to_markdown(report_blocks(record, before_table))


def figures_table():
    """The table of figures, as the README shows it."""
    units = {
        "ms": "ms",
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
    """The newest record version's schema, its tables' parts made from the tables."""
    committed = json.loads(schema_path(RECORD_VERSION).read_text(encoding="utf-8"))
    return schema_text(generated(committed)).rstrip("\n").split("\n")


TABLES = {
    "--figures": figures_table,
    "--warning-kinds": warning_kinds_table,
    "--schema": record_schema,
}
USAGE = """\
usage: bench/report RECORD.json
       bench/report --html FILE.html [--version-stamp TEXT] RECORD.json [RECORD.json ...]
       bench/report --figures | --warning-kinds | --schema

Prints the table of a bench record (bench/run.sh --json) as bench/run.sh printed it,
with every warning the record carries: those known before measuring above the table,
those of the measured figures below it. --figures prints the table of the figures a
record holds, --warning-kinds that of the kinds of warning. --schema prints the newest
record version's schema with every part the tables define made from them (what
bench/harness/schemas/record-vN.schema.json must hold).

--html FILE.html writes the report as one HTML page that needs nothing else (no
network, no other file): of one record its report, of several their comparison as
bench/compare prints it (the first the baseline), then each record's context,
report, chart, figures and repeats, and the records themselves. --version-stamp
TEXT names the version that made the page instead of git describe's. Exit status
2 for a record that is missing, invalid or newer, or a FILE.html that cannot be
written (none is left behind); 1 when a chart cannot be drawn."""


def usage_problem(argv):
    """Why bench/report cannot do what argv asks, in words; None when it can."""
    options = [arg for arg in argv if arg.startswith("-") and arg != "-"]
    unknown = [arg for arg in options if arg not in TABLES]
    if unknown:
        known = "--html, --figures, --warning-kinds, --schema, --help"
        return f"unknown option {unknown[0]} (it knows {known})"
    if len(options) > 1:
        return f"{' and '.join(options)}: one table at a time"
    if options and len(argv) > 1:
        return f"{options[0]} prints a table of its own, with no record"
    if not argv:
        return "needs a record to print (RECORD.json, written by bench/run.sh --json)"
    if len(argv) > 1:
        return f"one record at a time, not {len(argv)}; bench/compare sets records side by side"
    return None


def main(argv):
    """bench/report RECORD.json: the report of a record, as bench/run.sh printed it."""
    if any(arg in ("-h", "--help") for arg in argv):
        print(USAGE)
        return 0
    if any(arg == "--html" or arg.startswith("--html=") for arg in argv):
        return html_main(argv)
    problem = usage_problem(argv)
    if problem:
        print(f"{USAGE}\n\nbench/report: {problem}", file=sys.stderr)
        return 2
    if argv[0] in TABLES:
        print("\n".join(TABLES[argv[0]]()))
        return 0
    try:
        record = load(argv[0])
    except RecordError as error:
        print(f"bench/report: {error}", file=sys.stderr)
        return 2
    print("\n".join(report_lines(record)))
    return 0


def html_main(argv):
    """bench/report --html FILE.html RECORD.json ...: the report or comparison as a page."""
    # Imported here: the page is built from this module's blocks.
    from harness.html import write_or_refuse

    usage = "bench/report --html FILE.html [--version-stamp TEXT] RECORD.json [RECORD.json ...]"
    parser = argparse.ArgumentParser(prog="bench/report", usage=usage)
    parser.add_argument("--html", required=True, type=output_file, metavar="FILE.html")
    parser.add_argument("--version-stamp", metavar="TEXT")
    parser.add_argument("records", nargs="+", metavar="RECORD.json")
    args = parser.parse_args(argv)
    return write_or_refuse("bench/report", args.html, args.records, args.version_stamp)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
