"""bench/compare's command line: its help, its options, and the comparison it prints
and writes (as data, a chart, a page): its rows from harness.worked_out.verdicts, in words
by harness.shown.comparison.printed."""

import sys

from harness import BenchError
from harness.worked_out import machines
from harness.shown.chart import draw_comparison_plot
from harness.commands.cli import output_file, refuse_bad_plot
from harness.basics.output_paths import OUTPUT_RULE, is_standard_output
from harness.basics.atomic import printed
from harness.shown.comparison.printed import COMPARING, comparison
from harness.worked_out.verdicts import figure_rows, same_benchmark
from harness.worked_out.comparison import ComparisonError, comparison_data, write_comparison
from harness.shown.html.page import charts_problem, write_page
from harness.commands.option_values import percentage
from harness.recorded.record import RecordError, load
from harness.commands.help_format import command_parser
from harness.basics.sequential import record_alpha
from harness.basics.stats import MIN_CHANGE


DESCRIPTION = """\
Sets bench records (bench/run.sh --json) side by side as Markdown, the first the
baseline: its answer in a line, then each figure's medians, its change with the
interval its verdict used, and a verdict; then the warnings and what differs.
"""
DESCRIPTION += OUTPUT_RULE
USAGE = """\
bench/compare [options] A.json B.json [C.json ...]
       bench/compare [options] DIR ... (the JSON files in it at any depth)"""


def argument_parser():
    """bench/compare's options."""
    exits = "0 done, 1 an output not written, 2 a bad record or option"
    parser = command_parser("bench/compare", DESCRIPTION, COMPARING, USAGE, exits)
    add = parser.add_argument
    add("records", nargs="+", metavar="A.json|DIR", help="the records, the first the baseline")
    add("--baseline", metavar="FILE", help="the baseline, in place of the first record")
    add("--across-machines", action="store_true", help="verdicts across machines too")
    add(
        "--min-change",
        type=percentage,
        metavar="PERCENT",
        help=f"the smallest change that matters (default: {MIN_CHANGE:.0%})".replace("%", "%%"),
    )
    add("--plot", type=output_file, metavar="FILE.svg", help="also draw a chart (gnuplot)")
    add("--json", type=output_file, metavar="FILE", help="also write the comparison as data")
    add("--html", type=output_file, metavar="FILE.html", help="also write it as one HTML page")
    add("--version-stamp", metavar="TEXT", help="the page's maker (default: git describe)")
    return parser


def main(argv):
    parser = argument_parser()
    args = parser.parse_args(argv)
    refuse_bad_plot(parser, args.plot)
    outputs = [path for path in (args.plot, args.json, args.html) if path]
    if len(set(outputs)) < len(outputs):
        parser.error("two of --plot, --json and --html name the same file")
    if args.html and charts_problem():
        parser.error(f"argument --html: {charts_problem()}")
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
    # The table goes to standard error when the data, the chart or the page goes to
    # standard output.
    dashed = any(is_standard_output(path) for path in outputs)
    table_lines = comparison(names, records, args.min_change, rows, args.across_machines)
    printed("bench/compare", "\n".join(table_lines), sys.stderr if dashed else sys.stdout)
    failed = written_outputs(args, names, records, rows)
    for line in failed:
        print(f"bench/compare: {line}", file=sys.stderr)
    return 1 if failed else 0


def written_outputs(args, names, records, rows):
    """Writes each output asked for, whatever became of the others; the line of each
    that was not written, naming it."""
    writers = (
        ("--json", args.json, lambda: _write_data(args, names, records, rows)),
        ("--plot", args.plot, lambda: draw_comparison_plot(names, records, args.plot, rows)),
        (
            "--html",
            args.html,
            lambda: write_page(
                args.html, names, args.version_stamp, args.min_change, args.across_machines
            ),
        ),
    )
    failed = []
    for option, path, write in writers:
        if not path:
            continue
        try:
            write()
        except (ComparisonError, BenchError, RecordError) as error:
            failed.append(f"{option}: {error}")
        except OSError as error:
            failed.append(f"{option}: {path} could not be written: {error.strerror or error}")
    return failed


def _write_data(args, names, records, rows):
    document = comparison_data(names, rows, args.min_change, record_alpha(records))
    write_comparison(args.json, document)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
