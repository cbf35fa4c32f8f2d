"""bench/report's command line: the report of a record, the tables a record is made
of, or the page of one record or several (harness.shown.report and harness.shown.html.page
make them)."""

import argparse
import sys

from harness import BenchError
from harness.basics.atomic import printed
from harness.shown.chart import draw_comparison_plot, draw_plot
from harness.commands.cli import output_file, refuse_bad_plot
from harness.worked_out.verdicts import figure_rows
from harness.shown.finding import record_name
from harness.commands.help_format import story_line
from harness.shown.html.page import write_or_refuse
from harness.basics.output_paths import OUTPUT_RULE
from harness.recorded.record import RecordError, load
from harness.shown.report import comparison_schema, figures_table, record_schema, report_lines
from harness.shown.report import warning_kinds_table

TABLES = {
    "--figures": figures_table,
    "--warning-kinds": warning_kinds_table,
    "--schema": record_schema,
    "--comparison-schema": comparison_schema,
}
STORY = story_line(
    "docs/bench/records.md#recording",
    "0 done, 1 a chart or page not written, 2 a bad record or option",
)
USAGE = f"""\
usage: bench/report RECORD.json
       bench/report --html FILE.html [--version-stamp TEXT] RECORD.json ...
       bench/report --plot FILE.svg RECORD.json ...
       bench/report --figures | --warning-kinds | --schema | --comparison-schema

Prints the report of a bench record (bench/run.sh --json) as bench/run.sh
printed it: its headline, its figures beside the machine's limits, its warnings.
{OUTPUT_RULE}

options:
  -h, --help            show this help message and exit
  --html FILE.html      write it as one HTML page (of several: their comparison)
  --version-stamp TEXT  the page's maker (default: git describe)
  --plot FILE.svg       draw the chart bench/run.sh --plot drew for the records
  --figures             print the table of the figures a record holds
  --warning-kinds       print the table of the kinds of warning
  --schema              print the newest record version's schema
  --comparison-schema   print the schema of bench/compare --json's comparison

{STORY}"""


def usage_problem(argv):
    """Why bench/report cannot do what argv asks, in words; None when it can."""
    options = [arg for arg in argv if arg.startswith("-") and arg != "-"]
    unknown = [arg for arg in options if arg not in TABLES]
    if unknown:
        known = ", ".join(["--html", "--plot", *TABLES, "--help"])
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
    if any(arg == "--plot" or arg.startswith("--plot=") for arg in argv):
        return plot_main(argv)
    problem = usage_problem(argv)
    if problem:
        print(f"{USAGE}\n\nbench/report: {problem}", file=sys.stderr)
        return 2
    if argv[0] in TABLES:
        return shown(TABLES[argv[0]]())
    try:
        record = load(argv[0])
    except RecordError as error:
        print(f"bench/report: {error}", file=sys.stderr)
        return 2
    return shown(report_lines(record))


def shown(lines):
    """Prints lines, the report or a table, and says so when its reader went first."""
    printed("bench/report", "\n".join(lines), sys.stdout)
    return 0


def html_main(argv):
    """bench/report --html FILE.html RECORD.json ...: the report or comparison as a page."""
    usage = "bench/report --html FILE.html [--version-stamp TEXT] RECORD.json [RECORD.json ...]"
    parser = argparse.ArgumentParser(prog="bench/report", usage=usage)
    parser.add_argument("--html", required=True, type=output_file, metavar="FILE.html")
    parser.add_argument("--version-stamp", metavar="TEXT")
    parser.add_argument("records", nargs="+", metavar="RECORD.json")
    args = parser.parse_args(argv)
    return write_or_refuse("bench/report", args.html, args.records, args.version_stamp)


def plot_main(argv):
    """bench/report --plot FILE.svg RECORD.json ...: the chart bench/run.sh drew, of a
    record or of a batch's setups side by side, named as bench/run.sh named them."""
    usage = "bench/report --plot FILE.svg RECORD.json [RECORD.json ...]"
    parser = argparse.ArgumentParser(prog="bench/report", usage=usage)
    parser.add_argument("--plot", required=True, type=output_file, metavar="FILE.svg")
    parser.add_argument("records", nargs="+", metavar="RECORD.json")
    args = parser.parse_args(argv)
    refuse_bad_plot(parser, args.plot)
    try:
        records = [load(name) for name in args.records]
    except RecordError as error:
        print(f"bench/report: {error}", file=sys.stderr)
        return 2
    try:
        if len(records) == 1:
            draw_plot(records[0], args.plot)
        else:
            names = [record_name(name, r) for name, r in zip(args.records, records)]
            draw_comparison_plot(names, records, args.plot, figure_rows(records))
    except BenchError as error:
        print(f"bench/report: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
