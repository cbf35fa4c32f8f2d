"""bench/compare: bench records (bench/run.sh --json) side by side, the first the
baseline, with a verdict for each figure that says whether a difference is real."""

import argparse
import sys
import textwrap

from harness import BenchError
from harness.blocks import Heading, bullets, lines, table, to_markdown
from harness.warning_kinds import FAR_APART_HOURS, warning, warning_line
from harness.cli import output_file, refuse_bad_plot
from harness.chart import draw_comparison_plot
from harness.context import CONTEXT_KEYS, context_value
from harness.figures import FIGURES
from harness import machines
from harness.record import RecordError, load, measured_span
from harness.comparison_data import ComparisonError, comparison_data, write_comparison
from harness.stats import (
    ALPHA,
    FEW_REPEATS,
    PAIRED_MIN_CHANGE,
    PAIRED_MIN_CHANGE_BASIS,
    PAIRED_TEST,
    UNPAIRED_MIN_CHANGE,
    UNPAIRED_MIN_CHANGE_BASIS,
    UNPAIRED_TEST,
    change_of,
    decide,
    min_changes,
)
from harness.text import change_text, letter, number, spread, verdict_text

COUNTS = [("RAW write calls", "raw_write_calls"), ("ID write calls", "id_write_calls")]

# Conditions under which two records' figures are hard to compare.
# Each condition that makes records measure different things: its kind of warning, and
# how a record's context says it.
CONDITIONS = [
    ("sink-differs", lambda r: r["context"].get("sink")),
    ("build-type-differs", lambda r: r["context"].get("build_type")),
    ("filesystem-differs", lambda r: (r["context"].get("filesystem") or {}).get("type")),
    ("virtualization-differs", lambda r: r["context"].get("virtualization")),
    ("governor-differs", lambda r: r["context"].get("cpu_governor")),
    ("sync-differs", lambda r: r["context"].get("sync")),
]


def _basis(kind, minimum, basis):
    """A default minimum change and where it came from, as --help lists it."""
    return textwrap.fill(
        f"{minimum:.0%}: {basis}",
        width=86,
        initial_indent=f"  {kind:<20}",
        subsequent_indent=" " * 22,
    )


DESCRIPTION = f"""\
Sets bench records (bench/run.sh --json) side by side as Markdown. The first record
is the baseline; every other is compared with it.

For each figure it shows every record's median and minimum–maximum over its repeats
(a ratio's are those of its per-repeat values, as bench/report shows them), its ratio
to the baseline's median ("B ÷ A"), the change the verdict weighs with its 95 %
interval ("1.45× (1.38–1.52)"), and a verdict from a two-sided test, named in it:
  {PAIRED_TEST:<19} two records of one batch (bench/run.sh with several setups): repeat i
                      of each ran minutes apart under the same load, so each pair's
                      ratio is one measurement with the machine's drift taken out; a
                      t-test on the logarithms of the pairs' ratios. Its change is the
                      geometric mean of the pairs' ratios (not the medians' ratio of
                      "B ÷ A"), its interval the t interval. It can decide with
                      {FEW_REPEATS} pairs; the exact Wilcoxon signed-rank test cannot (its
                      smallest two-sided p with 5 pairs is 0.0625)
  {UNPAIRED_TEST:<19} any other two records: their repeats as two samples, by rank
                      (scipy.stats.mannwhitneyu). Its change is the Hodges–Lehmann
                      estimate of the ratio (the median of the ratios of every repeat of
                      one record to every repeat of the other; near, but not always, the
                      medians' ratio), its interval the exact distribution-free one from
                      the Mann–Whitney distribution, written out here rather than
                      bootstrapped (scipy.stats.bootstrap): with 5 repeats a bootstrap
                      has few distinct resamples and its interval comes out too short
The verdicts:
  faster / slower     a time (ms): lower is faster
  less / more memory  idbench's peak resident memory (MiB)
  lower / higher      a ratio (÷): for "÷ limit", higher means idbench adds more to the
                      machine's own limit; for "ID run ÷ RAW run", that the ID run
                      takes longer against the RAW run
                      each only when the interval lies beyond no change (1.00), the
                      change is at least the minimum change, and Holm's adjusted p is
                      below {ALPHA}
  alike within ±N %   the whole interval lies within the minimum change N: shown to be
                      smaller than what matters
  no clear difference neither: the repeats cannot tell; it says the largest change the
                      data could hide (the interval's far end)
  too few repeats     either record has fewer than {FEW_REPEATS} repeats: no verdict is possible
The false alarms are held for the whole comparison, not for each figure: the p of
every figure of every record against the baseline is adjusted by Holm's step-down
(statsmodels), so an A/A comparison (no change at all) calls any figure faster or
slower at most {ALPHA:.0%} of the time. Holm holds that however the figures depend on
each other (the ratios are worked out from the times, so they move together).

The minimum change, compared with the change the verdict weighs (the geometric mean
of the pair ratios for two records of one batch, the Hodges–Lehmann estimate for any
other two), is by default, from what bench/simulate measured:
{_basis("paired", PAIRED_MIN_CHANGE, PAIRED_MIN_CHANGE_BASIS)}
{_basis("unpaired", UNPAIRED_MIN_CHANGE, UNPAIRED_MIN_CHANGE_BASIS)}
--min-change PERCENT sets both, and with them the spread and the outlier each record
is warned of (twice the minimum change, and the minimum change).

--plot FILE.svg draws the records side by side, each figure's medians as bars with
minimum–maximum whiskers (gnuplot; Debian: gnuplot-nox), as bench/run.sh --plot draws
a batch. --json FILE writes the comparison as data (each figure's estimate, interval,
p, adjusted p, test, verdict and minimum change), checked against its published
schema, bench/harness/schemas/comparison-v1.schema.json, whole or not at all.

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
drawn whole (an existing chart is then left as it was) or the --json file could not be
written; 2 a file that is missing, not JSON, not a bench record, of a newer version,
or of another benchmark (other raw_bytes or id_bytes), records of one machine and
batch that differ in the fields of the fingerprint, a fingerprint not of its fields,
or a bad option, such as a --plot or --json file that cannot be made."""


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


def another_machine():
    """The change of a figure on another machine than the baseline's: no test, no
    verdict, unless --across-machines asks for one."""
    return {
        "test": None,
        "verdict": "another machine",
        "ratio": None,
        "low": None,
        "high": None,
        "p": None,
    }


def figure_change(figure, baseline, other, across_machines=False):
    """A figure's change on `other` against the baseline, its verdict still to be
    decided (harness.stats.change_of): paired within a batch; none across machines
    unless asked."""
    if not across_machines and machines.name_of(baseline) != machines.name_of(other):
        return another_machine()
    if same_batch(baseline, other):
        return change_of(
            [figure.value(repeat) for repeat in baseline["repeats"]],
            [figure.value(repeat) for repeat in other["repeats"]],
            paired=True,
        )
    return change_of(
        figure.values(baseline["repeats"]), figure.values(other["repeats"]), paired=False
    )


def figure_rows(records, min_change=None, across_machines=False):
    """The figures of the comparison as data: for each figure measured in any record,
    each record's (median, minimum, maximum) and repeat count, and for every record but
    the baseline its median's ratio to the baseline's and its change with the verdict
    (harness.stats.change_of), all decided as one family. min_change: one share for
    both kinds of comparison, or None for their defaults."""
    rows = []
    for figure in FIGURES:
        values = [figure.values(record["repeats"]) for record in records]
        if not any(values):
            continue
        # The loaded records' own summaries: one rule, worked out once at load.
        summaries = [
            tuple(record[part][figure.key] for part in ("median", "min", "max"))
            for record in records
        ]
        base = summaries[0][0]
        others = []
        for record, summary in zip(records[1:], summaries[1:]):
            others.append(
                {
                    "to_baseline": summary[0] / base if summary[0] is not None and base else None,
                    "verdict": figure_change(figure, records[0], record, across_machines),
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
    decide([other["verdict"] for row in rows for other in row["others"]], min_changes(min_change))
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
    for kind, read in CONDITIONS:
        values = [read(record) for record in records]
        if any(value != values[0] for value in values):
            shown = ", ".join(f"{condition_text(v)} in {n}" for n, v in zip(names, values))
            lines.append(f"- {warning_line(warning(kind, shown=shown))}")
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
                    base=letters[0],
                    other=tag,
                    hours=gap,
                    base_date=records[0]["context"]["date"],
                    other_date=record["context"]["date"],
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
            change_text(other["verdict"]),
            verdict_text(other["verdict"], figure.words),
        ]
    return first


def _minimum_text(min_change):
    if min_change is not None:
        return f"{min_change:.0%}"
    return f"{PAIRED_MIN_CHANGE:.0%} paired, {UNPAIRED_MIN_CHANGE:.0%} unpaired"


def figures_note(min_change):
    """What the table of figures shows, above it."""
    return (
        "Each record: median (minimum–maximum) of its repeats; ratio to A's median; the "
        "change the verdict weighs, with its 95 % interval (over the pairs of repeats of one "
        f"batch the geometric mean of the pair ratios, {PAIRED_TEST}; otherwise the "
        f"Hodges–Lehmann estimate of the ratio, {UNPAIRED_TEST}); the verdict: slower or "
        f"faster when Holm's adjusted p over the whole comparison is below {ALPHA}, the "
        "interval lies beyond no change and the change is at least the minimum change "
        f"({_minimum_text(min_change)}); alike when the whole interval lies within it; at "
        f"least {FEW_REPEATS} repeats on each side. See --help."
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
    """The comparison as blocks: the context that differs, the machines when more than
    one, the warnings, the figures; rows: its figure_rows, when already worked out."""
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
    blocks += [Heading("Figures"), lines(figures_note(min_change))]
    head = ["figure", "A"]
    for other in letters[1:]:
        head += [other, f"{other} ÷ A", f"{other}: change (95 %)", f"{other}: verdict"]
    rows = [_figure_cells(row) for row in rows or figure_rows(records, min_change, across_machines)]
    for label, key in COUNTS:
        counts = [record.get(key) for record in records]
        row = [label, number(counts[0])]
        for count in counts[1:]:
            to_baseline = count / counts[0] if count is not None and counts[0] else None
            row += [number(count), number(to_baseline, "ratio"), "—", "—"]
        rows.append(row)
    # The verdicts are words: left, so that a page can wrap them.
    align = ["l", "r"] + ["r", "r", "r", "l"] * (len(letters) - 1)
    return blocks + [table(head, rows, align)]


def comparison(names, records, min_change=None, rows=None, across_machines=False):
    """The comparison as printed: Markdown lines."""
    return to_markdown(comparison_blocks(names, records, min_change, rows, across_machines))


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
            "bench/compare [--min-change PERCENT] [--plot FILE.svg] [--json FILE] "
            "A.json B.json [C.json ...] [--html FILE.html [--version-stamp TEXT]]\n"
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
        metavar="PERCENT",
        help=(
            "the smallest change, in percent, that a verdict calls faster or slower, for "
            "both kinds of comparison (default: "
            f"{PAIRED_MIN_CHANGE:.0%} for two records of one batch, compared with the "
            f"geometric mean of the pair ratios; {UNPAIRED_MIN_CHANGE:.0%} for any other two, "
            "compared with the Hodges–Lehmann estimate; see above)"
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
    parser.add_argument(
        "--json",
        type=output_file,
        metavar="FILE",
        help="also write the comparison as data (see above)",
    )
    args = parser.parse_args(argv)
    refuse_bad_plot(parser, args.plot)
    outputs = [path for path in (args.plot, args.json, args.html) if path]
    if len(set(outputs)) < len(outputs):
        parser.error("two of --plot, --json and --html name the same file")
    found, skipped = machines.record_paths(args.records)
    for path, why in skipped:
        print(f"bench/compare: skipped {path}: not a bench record ({why})", file=sys.stderr)
    names = machines.with_baseline_first(found, args.baseline)
    if len(names) < 2:
        parser.error(f"needs at least two records, found {len(names)}")
    try:
        # The spreads and outliers that matter follow the minimum change in use.
        records = [load(name, args.min_change) for name in names]
        same_benchmark(names, records)
        machines.identity_conflicts(names, records)
    except RecordError as error:
        print(f"bench/compare: {error}", file=sys.stderr)
        return 2
    names, records = machines.grouped(names, records)
    rows = figure_rows(records, args.min_change, args.across_machines)
    print("\n".join(comparison(names, records, args.min_change, rows, args.across_machines)))
    if args.json:
        document = comparison_data(names, rows, min_changes(args.min_change))
        try:
            write_comparison(args.json, document)
        except ComparisonError as error:
            print(f"bench/compare: {error}", file=sys.stderr)
            return 1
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
