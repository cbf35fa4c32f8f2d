"""bench/platforms's command line: idbench's own two figures on each build, for the
platforms table.

The Windows build (under Wine) and the Linux ARM64 and s390x builds (under qemu-user)
cannot be measured by bench/run.sh, so every build is measured the same simple way
(harness.measuring.platform_builds). The JSON it writes is the record the table in
docs/platforms.md is printed from (harness.shown.platforms)."""

import argparse
import json
import subprocess
import sys

from harness import BenchError
from harness.basics.atomic import kept_elsewhere, printed, write_atomically
from harness.commands.help_format import OneLineEach, command_parser, story_line
from harness.commands.cli import output_file
from harness.measuring.platform_builds import RUN_BUILD, builds, measure, platform_runs_record
from harness.recorded.platform_runs import load_platform_runs
from harness.shown.platforms import platforms_table

DESCRIPTION = """\
idbench's own two figures on each build, for the table of docs/platforms.md:
single runs of each build's idbench (under Wine or qemu-user where needed), both
output files linked to /dev/null, the builds side by side."""


def whole_number(text):
    if not text.isdigit() or int(text) < 1:
        raise argparse.ArgumentTypeError(f"must be a whole number of at least 1, not '{text}'")
    return int(text)


def main(argv):
    parser = command_parser(
        "bench/platforms",
        DESCRIPTION,
        "docs/platforms.md#notes",
        "bench/platforms measure [--runs N] --json FILE BUILD ...\n"
        "       bench/platforms table FILE",
        "0 done, 1 a run failed or FILE not written, 2 bad arguments",
    )
    commands = parser.add_subparsers(dest="command", required=True, metavar="measure|table")
    run = commands.add_parser(
        "measure",
        usage="bench/platforms measure [--runs N] --json FILE BUILD ...",
        help="run the builds (built already) and write FILE",
        description="Runs each build (built already), prints the table and writes FILE.",
        epilog=story_line("docs/platforms.md#notes"),
        formatter_class=OneLineEach,
    )
    run.add_argument(
        "--runs", type=whole_number, default=3, metavar="N", help="runs of each build (default: 3)"
    )
    run.add_argument("--json", type=output_file, required=True, metavar="FILE", help="the record")
    run.add_argument(
        "builds", nargs="+", choices=list(builds()), metavar="BUILD", help="the builds to run"
    )
    table = commands.add_parser(
        "table",
        usage="bench/platforms table FILE",
        help="print the table of a record",
        description="Prints the table of a record, as docs/platforms.md shows it.",
        epilog=story_line("docs/platforms.md#notes"),
        formatter_class=OneLineEach,
    )
    table.add_argument("record", metavar="FILE", help="a record of bench/platforms measure")
    args = parser.parse_args(argv)
    if args.command == "measure":
        missing = [
            build
            for build in args.builds
            if subprocess.run(
                [RUN_BUILD, "--which", build], stdout=subprocess.DEVNULL, check=False
            ).returncode
            != 0
        ]
        if missing:
            parser.error(f"cannot be run here: {', '.join(missing)}")
    try:
        if args.command == "measure":
            record = platform_runs_record(measure(args.builds, args.runs))
        else:
            record = load_platform_runs(args.record)
    except BenchError as error:
        print(f"bench/platforms: {error}", file=sys.stderr)
        return 1 if args.command == "measure" else 2
    printed("bench/platforms", "\n".join(platforms_table(record)), sys.stdout)
    if args.command == "measure":
        text = json.dumps(record, indent=2) + "\n"
        try:
            write_atomically(args.json, text)
        except OSError as error:
            print(f"bench/platforms: {kept_elsewhere(args.json, text, error)}", file=sys.stderr)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
