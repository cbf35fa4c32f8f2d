"""bench/compare's command line: its help, its options, and the comparison it prints
and writes (as data, a chart, a page) from harness.compare."""

import argparse
import sys
import textwrap

from harness import BenchError, machines
from harness.chart import draw_comparison_plot
from harness.cli import output_file, refuse_bad_plot
from harness.compare import comparison, figure_rows, same_benchmark
from harness.comparison_data import ComparisonError, comparison_data, write_comparison
from harness.option_values import percentage
from harness.record import RecordError, load
from harness.sequential import record_alpha
from harness.stats import (
    ALPHA,
    FEW_REPEATS,
    MIN_CHANGE,
    MIN_CHANGE_BASIS,
    PAIRED_TEST,
    RANK_CHECK,
    SEPARATE_DRIFT,
    UNPAIRED_TEST,
)
from harness.warning_kinds import FAR_APART_HOURS


def _basis(minimum, basis):
    """The default minimum change and where it came from, as --help gives it."""
    return textwrap.fill(f"{minimum:.0%}: {basis}.", width=86, initial_indent="  ")


DESCRIPTION = f"""\
Sets bench records (bench/run.sh --json) side by side as Markdown. The first record
is the baseline; every other is compared with it.

For each figure it shows every record's median and minimum–maximum over its repeats
(a ratio's are those of its per-repeat values, as bench/report shows them), its ratio
to the baseline's median ("B ÷ A"), the change the verdict weighs with the interval
the verdict used and its confidence ("1.45× (1.38–1.52; 97.5 %)"), and a verdict
from a two-sided test on the logarithms, named in it:
  {PAIRED_TEST:<19} two records of one batch (bench/run.sh with several setups): repeat i
                      of each ran minutes apart under the same load, so each pair's
                      ratio is one measurement with the machine's drift taken out. Its
                      change is the geometric mean of the pairs' ratios
  {UNPAIRED_TEST:<19} any other two records: their repeats as two samples, variances not
                      assumed equal. Its change is the ratio of their geometric means;
                      the {RANK_CHECK} rank test is printed beside it as a check
The verdicts:
  faster / slower     a time (ms): lower is faster
  less / more memory  idbench's peak resident memory (MiB)
  lower / higher      a ratio (÷): for "÷ limit", higher means idbench adds more to the
                      machine's own limit; for "ID run ÷ RAW run", that the ID run
                      takes longer against the RAW run
                      each when the interval lies beyond no change (1.00) and the change
                      is at least the minimum change; "by less than the minimum change"
                      when the interval lies beyond 1.00 but the change is smaller
  alike within ±N %   the whole interval lies within the minimum change N
  no clear difference the interval holds 1.00; it says the largest change it could hide
  not tested          a figure tested only after the ID run's time, which did not change:
                      its estimate and interval are shown
  too few repeats     either record has fewer than {FEW_REPEATS} repeats: no verdict is possible
The false alarms are held for the whole comparison at {ALPHA} (with --until-clear at
the share the batch's last look spent): split evenly between the records against the
baseline; for each, idbench's ID run time first (what a change of idbench moves);
the other figures, which are worked out from the same repeats, tested only once it
has changed, as one family, their intervals simultaneous (Bonferroni). A change of records not of
one batch by less than {SEPARATE_DRIFT:.0%} (how far separate runs have drifted here) says
so: confirm it in one batch. docs/bench.md has the rule and its simulated power.

The minimum change that matters (--min-change) is by default
{_basis(MIN_CHANGE, MIN_CHANGE_BASIS)}
--min-change PERCENT sets it, and with it the spread and the outlier each record is
warned of (twice the minimum change, and the minimum change).

--plot FILE.svg draws the records side by side, each figure's medians as bars with
minimum–maximum whiskers (gnuplot; Debian: gnuplot-nox), as bench/run.sh --plot draws
a batch. --json FILE writes the comparison as data (each figure's estimate, interval,
p, family p, test, verdict and minimum change), checked against its published
schema, bench/harness/schemas/comparison-v2.schema.json, whole or not at all.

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


def argument_parser():
    """bench/compare's options."""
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
        type=percentage,
        metavar="PERCENT",
        help=f"the smallest change that matters (default: {MIN_CHANGE:.0%})".replace("%", "%%"),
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
    return parser


def main(argv):
    parser = argument_parser()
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
        document = comparison_data(names, rows, args.min_change, record_alpha(records))
        try:
            write_comparison(args.json, document)
        except ComparisonError as error:
            print(f"bench/compare: {error}", file=sys.stderr)
            return 1
    if args.plot:
        try:
            draw_comparison_plot(names, records, args.plot, rows)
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
