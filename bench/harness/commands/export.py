"""bench/export's command line: the figures of bench records in the formats benchmark
trackers read (harness.worked_out.tracker_formats), written to standard output or a
file; a partial record is said to be so."""

import json
import sys

from harness.basics.atomic import write_atomically
from harness.commands.help_format import command_parser
from harness.basics.output_paths import OUTPUT_RULE, output_file
from harness.recorded.record import RecordError, load
from harness.worked_out.tracker_formats import BY_FORMAT, FORMATS, UNMARKED, partial_lines, units

MARKED = [found for found in FORMATS if found.partial_field]
DESCRIPTION = (
    "Prints the figures of bench records (bench/run.sh --json) as a benchmark tracker\n"
    "reads them, each figure's median, minimum and maximum in the unit its name says:\n"
    + "".join(f"{found.name} (by {found.named}): {units(found)}.\n" for found in FORMATS)
    + "A record of fewer repeats than it was asked for (a stopped run) is said to be\n"
    "partial on standard error, and in its format's own field where it has one\n("
    + ", ".join(f"{found.name}: {found.partial_field}" for found in MARKED)
    + "); where none, written all the same, with exit status "
    + f"{UNMARKED}.\n"
)
DESCRIPTION += OUTPUT_RULE


def main(argv):
    parser = command_parser(
        "bench/export",
        DESCRIPTION,
        "docs/bench/sharing.md#sharing-and-tracking-results",
        "bench/export --format bencher|github [--output FILE] RECORD.json ...",
        "0 done, 1 the output not written, 2 a bad record, option or output,\n"
        f"{UNMARKED} written, but a record is partial and its format has no field to say so",
    )
    add = parser.add_argument
    add(
        "--format",
        required=True,
        choices=tuple(BY_FORMAT),
        metavar="FORMAT",
        help=" or ".join(BY_FORMAT) + ": the tracker's format",
    )
    parser.add_argument("records", nargs="+", metavar="RECORD.json", help="the records")
    add("--output", type=output_file, metavar="FILE", help="write to FILE, not standard output")
    args = parser.parse_args(argv)
    try:
        records = [load(name) for name in args.records]
    except RecordError as error:
        print(f"bench/export: {error}", file=sys.stderr)
        return 2
    found = BY_FORMAT[args.format]
    partials = partial_lines(args.records, records, found)
    said = list(partials)  # and what the format leaves out, as it writes
    exported = found.write(records, said)
    for line in said:
        print(f"bench/export: {line}", file=sys.stderr)
    done = UNMARKED if partials and not found.partial_field else 0
    text = json.dumps(exported, indent=2, ensure_ascii=False) + "\n"
    if not args.output:
        sys.stdout.write(text)
        return done
    try:
        write_atomically(args.output, text)
    except OSError as error:
        print(f"bench/export: --output {args.output} cannot be written: {error}", file=sys.stderr)
        return 1
    return done


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
