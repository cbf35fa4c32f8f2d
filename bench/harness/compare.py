"""bench/compare: bench records (bench/run.sh --json) side by side, the first the
baseline, with a verdict for each figure that says whether a difference is real."""

import argparse
import sys

from harness import BenchError
from harness.blocks import Heading, bullets, lines, table, to_markdown
from harness.caveats import FAR_APART_HOURS, warning, warning_line
from harness.cli import output_file, refuse_bad_plot
from harness.chart import draw_comparison_plot
from harness.context import CONTEXT_KEYS, context_value
from harness.figures import FIGURES
from harness import machines
from harness.record import RecordError, load, measured_span
from harness.stats import (
    ALPHA,
    DEFAULT_MIN_CHANGE,
    DEFAULT_MIN_CHANGE_BASIS,
    FEW_REPEATS,
    PAIRED_TEST,
    UNPAIRED_TEST,
    median_min_max,
    paired_verdict,
    verdict,
)
from harness.text import letter, number, spread, verdict_text

COUNTS = [("RAW write calls", "raw_write_calls"), ("ID write calls", "id_write_calls")]

# Conditions under which two records' figures are hard to compare.
CONDITIONS = [
    ("sink", lambda r: r["context"].get("sink")),
    ("build type", lambda r: r["context"].get("build_type")),
    ("file system type", lambda r: (r["context"].get("filesystem") or {}).get("type")),
    ("virtualization", lambda r: r["context"].get("virtualization")),
    ("CPU governor", lambda r: r["context"].get("cpu_governor")),
    ("--sync", lambda r: r["context"].get("sync")),
]

DESCRIPTION = f"""\
Sets bench records (bench/run.sh --json) side by side as Markdown. The first record
is the baseline; every other is compared with it.

For each figure it shows every record's median and minimum–maximum over its repeats
(a ratio's are those of its per-repeat values, as bench/report shows them), its ratio
to the baseline's median, and a verdict from a two-sided test, named in the verdict:
  {PAIRED_TEST:<19} two records of one batch (bench/run.sh with several setups): repeat i
                      of each ran minutes apart under the same load, so each pair's
                      ratio is one measurement with the machine's drift taken out; a
                      t-test on the logarithms of the per-repeat values
                      (scipy.stats.ttest_rel), whose change is the geometric mean of the
                      pairs' ratios. It can decide with {FEW_REPEATS} pairs; the exact Wilcoxon
                      signed-rank test cannot (its smallest two-sided p with 5 pairs is
                      0.0625), so the default of {FEW_REPEATS} repeats stays
  {UNPAIRED_TEST:<19} any other two records: their repeats as two samples, by rank
                      (scipy.stats.mannwhitneyu); the change is that of the medians
The verdicts:
  faster / slower     a time (ms): lower is faster
  less / more memory  idbench's peak resident memory (MiB)
  lower / higher      a ratio (÷): for "÷ limit", higher means idbench adds more to the
                      machine's own limit; for "ID run ÷ RAW run", that the ID run
                      takes longer against the RAW run
                      each only when p < {ALPHA} and the medians differ by at least the
                      minimum change (--min-change)
  within N %          p < {ALPHA}, but the medians differ by less than the minimum
                      change: real, perhaps, but too small to act on
  no clear difference p >= {ALPHA}: the repeats cannot tell the two apart
  too few repeats     either record has fewer than {FEW_REPEATS} repeats: no verdict is possible

--plot FILE.svg draws the records side by side, each figure's medians as bars with
minimum–maximum whiskers (gnuplot; Debian: gnuplot-nox), as bench/run.sh --plot draws
a batch.

Above the table, the context lines that differ (always the date and host), the
warnings each record carries, and as warnings the conditions that make figures hard
to compare: a different sink, build type, file system type, virtualization, CPU
governor or --sync; and, for records not of one batch measured more than
{FAR_APART_HOURS} hour apart, that the machine's state may differ (far-apart).

A directory stands for the JSON files in it at any depth, sorted by path (those
that are no bench record skipped, each named on standard error); --baseline FILE
names the baseline in place of the first. Records are grouped by machine (the
record's machine block: a name, from bench/run.sh --machine or the host name, and a
fingerprint of the CPU, memory, kernel and virtualization), the baseline's machine
first. A record of another machine than the baseline's gets no verdict ("another
machine") unless --across-machines asks for one, with a warning; records of one
batch are paired only on one machine. Two names with one fingerprint and one name
with two fingerprints are warned of.

Records of earlier versions are read; what they lack shows as n/a (their peak memory,
which measured the harness, too). Exit status: 0 done; 1 the chart could not be
drawn whole (an existing chart is then left as it was); 2 a file that is missing,
not JSON, not a bench record, of a newer version, or of another benchmark (other
raw_bytes or id_bytes), records of one machine and batch that differ in the fields
of the fingerprint, a fingerprint not of its fields, or a bad option, such as a
--plot file that cannot be made."""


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


# The verdict of records of two machines, unless --across-machines asks for one.
ANOTHER_MACHINE = {"verdict": "another machine", "p": None, "change": None, "test": None}


def figure_verdict(figure, baseline, other, min_change, across_machines=False):
    """A figure's verdict on `other` against the baseline: paired within a batch; none
    across machines unless asked."""
    if not across_machines and machines.name_of(baseline) != machines.name_of(other):
        return ANOTHER_MACHINE
    if same_batch(baseline, other):
        pairs = [
            (figure.value(a), figure.value(b))
            for a, b in zip(baseline["repeats"], other["repeats"])
        ]
        return paired_verdict(pairs, min_change)
    return verdict(figure.values(baseline["repeats"]), figure.values(other["repeats"]), min_change)


def figure_rows(records, min_change=DEFAULT_MIN_CHANGE, across_machines=False):
    """The figures of the comparison as data: for each figure measured in any record,
    each record's (median, minimum, maximum) and repeat count, and for every record but
    the baseline its median's ratio to the baseline's and the verdict."""
    rows = []
    for figure in FIGURES:
        values = [figure.values(record["repeats"]) for record in records]
        if not any(values):
            continue
        summaries = [median_min_max(v) for v in values]
        base = summaries[0][0]
        others = []
        for record, summary in zip(records[1:], summaries[1:]):
            others.append(
                {
                    "to_baseline": summary[0] / base if summary[0] is not None and base else None,
                    "verdict": figure_verdict(
                        figure, records[0], record, min_change, across_machines
                    ),
                }
            )
        rows.append(
            {
                "figure": figure,
                "summaries": summaries,
                "counts": [len(v) for v in values],
                "others": others,
            }
        )
    return rows


def condition_text(value):
    """A condition's value in words: yes or no, not Python's True or False."""
    if value is None:
        return "n/a"
    if isinstance(value, bool):
        return "yes" if value else "no"
    if isinstance(value, list):
        return "/".join(map(str, value))
    return str(value)


def conditions_that_differ(names, records):
    lines = []
    for label, read in CONDITIONS:
        values = [read(record) for record in records]
        if any(value != values[0] for value in values):
            shown = ", ".join(f"{condition_text(v)} in {n}" for n, v in zip(names, values))
            lines.append(
                f"- Warning: the {label} differs ({shown}): the figures measure " "different things"
            )
    return lines


def far_apart(letters, records):
    """A far-apart warning for each record measured more than FAR_APART_HOURS before
    or after the baseline, unless the two are setups of one batch."""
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
                    f"{letters[0]} and {tag} were measured {gap:.1f} hours apart "
                    f"({letters[0]} from {records[0]['context']['date']}, {tag} from "
                    f"{record['context']['date']}): the machine's state may differ, so a "
                    "difference may be its drift, not a change",
                )
            )
    return [f"- {warning_line(w)}" for w in found]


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
            verdict_text(other["verdict"], figure.words),
        ]
    return first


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


def comparison_blocks(names, records, min_change=DEFAULT_MIN_CHANGE, across_machines=False):
    """The comparison as blocks: the context that differs, the machines when more than
    one, the warnings, the figures."""
    letters = [letter(index) for index in range(len(records))]
    heads = [f"{tag}: {name}" for tag, name in zip(letters, names)]
    if len(machines.machine_names(records)) > 1:
        heads = [f"{head} on {machines.name_of(r)}" for head, r in zip(heads, records)]
    context_rows = []
    for key in CONTEXT_KEYS:
        values = [record["context"].get(key) for record in records]
        if key in ("date", "host") or any(v != values[0] for v in values):
            context_rows.append([key] + [context_value(key, v) for v in values])
    blocks = [Heading("Context"), table([""] + heads, context_rows, ["l"] * (len(heads) + 1))]
    machine_table, machine_warnings = machine_blocks(letters, records, across_machines)
    blocks += machine_table
    warnings = (
        conditions_that_differ(letters, records)
        + far_apart(letters, records)
        + record_warnings(letters, records)
        + machine_warnings
    )
    if warnings:
        # Each warning line is a Markdown bullet already; the block holds its text.
        blocks += [Heading("Warnings"), bullets(w.removeprefix("- ") for w in warnings)]
    blocks += [
        Heading("Figures"),
        lines(
            "Each record: median (minimum–maximum) of its repeats; ratio to A's median; "
            f"verdict of the two-sided test it names ({PAIRED_TEST} over the pairs of "
            f"repeats of one batch, {UNPAIRED_TEST} over the repeats otherwise; p < {ALPHA}, "
            f"and a change of at least {min_change:.0%}; at least {FEW_REPEATS} repeats on "
            "each side). See --help."
        ),
    ]
    head = ["figure", "A"]
    for other in letters[1:]:
        head += [other, f"{other} ÷ A", f"{other}: verdict"]
    rows = [_figure_cells(row) for row in figure_rows(records, min_change, across_machines)]
    for label, key in COUNTS:
        counts = [record.get(key) for record in records]
        row = [label, number(counts[0])]
        for count in counts[1:]:
            to_baseline = count / counts[0] if count is not None and counts[0] else None
            row += [number(count), number(to_baseline, "ratio"), "—"]
        rows.append(row)
    return blocks + [table(head, rows)]


def comparison(names, records, min_change=DEFAULT_MIN_CHANGE, across_machines=False):
    """The comparison as printed: Markdown lines."""
    return to_markdown(comparison_blocks(names, records, min_change, across_machines))


def same_benchmark(names, records):
    """Refuses records of another benchmark: other sizes of the two files."""
    for name, record in zip(names[1:], records[1:]):
        for key in ("raw_bytes", "id_bytes"):
            if record[key] != records[0][key]:
                raise RecordError(
                    f"{name}: measures another benchmark: {key} is "
                    f"{record[key]}, not {records[0][key]} as in {names[0]}"
                )


def _percent(text):
    try:
        value = float(text)
    except ValueError:
        value = -1
    if not 0 <= value < 100:
        raise argparse.ArgumentTypeError(f"must be a percentage from 0 to 100, not '{text}'")
    return value / 100


def main(argv):
    parser = argparse.ArgumentParser(
        prog="bench/compare",
        description=DESCRIPTION,
        usage=(
            "bench/compare [--min-change PERCENT] [--plot FILE.svg] A.json B.json [C.json ...]"
            " [--html FILE.html [--version-stamp TEXT]]\n"
            "       (or DIR ... in place of files) [--baseline FILE] [--across-machines]"
        ),
        formatter_class=argparse.RawDescriptionHelpFormatter,
    )
    parser.add_argument(
        "records",
        nargs="+",
        metavar="A.json|DIR",
        help="the records, the first the baseline; a directory stands for the JSON files "
        "in it at any depth, sorted by path, those that are no bench record skipped",
    )
    parser.add_argument(
        "--baseline",
        metavar="FILE",
        help="the baseline record, in place of the first (moved first if among the others)",
    )
    parser.add_argument(
        "--across-machines",
        action="store_true",
        help="give verdicts on records of different machines too, with a warning "
        "(default: their figures side by side, no verdict)",
    )
    parser.add_argument(
        "--min-change",
        type=_percent,
        default=DEFAULT_MIN_CHANGE,
        metavar="PERCENT",
        help=(
            "the smallest difference of two medians, in percent, that a verdict calls "
            f"faster or slower (default: {DEFAULT_MIN_CHANGE:.0%}: same-setup records made "
            f"one after another here differed by up to {DEFAULT_MIN_CHANGE_BASIS})"
        ).replace("%", "%%"),
    )
    parser.add_argument(
        "--plot",
        type=output_file,
        metavar="FILE.svg",
        help="also draw the records side by side as an SVG chart (gnuplot)",
    )
    parser.add_argument(
        "--html",
        type=output_file,
        metavar="FILE.html",
        help="also write the comparison as one HTML page that needs nothing else, as "
        "bench/report --html does",
    )
    parser.add_argument(
        "--version-stamp",
        metavar="TEXT",
        help="with --html: the version named as the page's maker (default: git describe)",
    )
    args = parser.parse_args(argv)
    refuse_bad_plot(parser, args.plot)
    found, skipped = machines.record_paths(args.records)
    for path, why in skipped:
        print(f"bench/compare: skipped {path}: not a bench record ({why})", file=sys.stderr)
    names = machines.with_baseline_first(found, args.baseline)
    if len(names) < 2:
        parser.error(f"needs at least two records, found {len(names)}")
    try:
        records = [load(name) for name in names]
        same_benchmark(names, records)
        machines.identity_conflicts(names, records)
    except RecordError as error:
        print(f"bench/compare: {error}", file=sys.stderr)
        return 2
    names, records = machines.grouped(names, records)
    print("\n".join(comparison(names, records, args.min_change, args.across_machines)))
    if args.plot:
        try:
            draw_comparison_plot(names, records, args.plot)
        except BenchError as error:
            print(f"bench/compare: {error}", file=sys.stderr)
            return 1
    if args.html:
        # Imported here: the page is built from this module's blocks.
        from harness.html import write_or_refuse

        return write_or_refuse(
            "bench/compare",
            args.html,
            names,
            args.version_stamp,
            args.min_change,
            args.across_machines,
        )
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
