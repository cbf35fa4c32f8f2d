"""bench/export: the figures of bench records in the formats benchmark trackers read,
Bencher's metric format and github-action-benchmark's custom format. Every figure
comes from the record's own median, minimum and maximum, in the unit its name says."""

import json
import sys
from collections import Counter

from harness.basics.atomic import write_atomically
from harness.commands.help_format import command_parser
from harness.basics.output_paths import OUTPUT_RULE, output_file
from harness.recorded.figures.table import FIGURES
from harness.recorded.record import RecordError, load
from harness.basics.text import SHOWN_UNITS, letter, shown_value


def benchmark_names(records):
    """Each record's benchmark: named by its setup (preset and sink), and by its letter
    where two records would share a name, as the two setups of an A/A batch do."""
    names = [
        f"idbench {record['context'].get('preset') or 'preset n/a'}, "
        f"{record['context'].get('sink')} sink"
        for record in records
    ]
    seen = Counter(names)
    return [
        f"{name} ({letter(index)})" if seen[name] > 1 else name for index, name in enumerate(names)
    ]


def measured(record):
    """Each figure the record measured, with its (median, minimum, maximum)."""
    for figure in FIGURES:
        median = record["median"][figure.key]
        if median is not None:
            yield figure, (median, record["min"][figure.key], record["max"][figure.key])


def measure_slug(figure):
    """The figure's key as a Bencher measure's slug: kebab case, its unit at the end."""
    return figure.key.replace("_", "-")


def bencher(records):
    """Bencher's metric format: one benchmark per record, every figure a measure whose
    value is the median and whose lower and upper values are the minimum and maximum."""
    return {
        name: {
            measure_slug(figure): {"value": median, "lower_value": low, "upper_value": high}
            for figure, (median, low, high) in measured(record)
        }
        for name, record in zip(benchmark_names(records), records)
    }


def github(records, left_out):
    """github-action-benchmark's custom format for customSmallerIsBetter: an entry per
    figure of each record; a figure that is not better when lower goes to left_out."""
    entries = []
    for name, record in zip(benchmark_names(records), records):
        context = record["context"]
        machine = record.get("machine") or {}
        extra = (
            f"repeats: {len(record['repeats'])}\nhost: {context.get('host')}\n"
            f"machine: {machine.get('name')} ({machine.get('fingerprint')})\n"
            f"project version: {context.get('project_version')}"
        )
        for figure, found in measured(record):
            if figure.better != "lower":
                left_out.append(f"{name}: {figure.key} (better when {figure.better})")
                continue
            # In the unit the figure's name says (memory in MiB, as its label has it).
            median, low, high = (shown_value(value, figure.unit) for value in found)
            entries.append(
                {
                    "name": f"{name}: {figure.label}",
                    "unit": SHOWN_UNITS[figure.unit][0],
                    "value": median,
                    "range": f"{low}–{high}",
                    "extra": extra,
                }
            )
    return entries


DESCRIPTION = """\
Prints the figures of bench records (bench/run.sh --json) as a benchmark tracker
reads them, each figure's median, minimum and maximum in the unit its name says
(ms, µs, MiB, ratio, share or count).
"""
DESCRIPTION += OUTPUT_RULE


def main(argv):
    parser = command_parser(
        "bench/export",
        DESCRIPTION,
        "docs/bench/sharing.md#sharing-and-tracking-results",
        "bench/export --format bencher|github [--output FILE] RECORD.json ...",
        "0 done, 1 the output not written, 2 a bad record, option or output",
    )
    add = parser.add_argument
    add(
        "--format",
        required=True,
        choices=("bencher", "github"),
        metavar="FORMAT",
        help="bencher, or github (github-action-benchmark's)",
    )
    parser.add_argument("records", nargs="+", metavar="RECORD.json", help="the records")
    add("--output", type=output_file, metavar="FILE", help="write to FILE, not standard output")
    args = parser.parse_args(argv)
    try:
        records = [load(name) for name in args.records]
    except RecordError as error:
        print(f"bench/export: {error}", file=sys.stderr)
        return 2
    left_out = []
    exported = bencher(records) if args.format == "bencher" else github(records, left_out)
    for figure in left_out:
        print(
            f"bench/export: left out {figure}: customSmallerIsBetter takes only figures "
            "better when lower",
            file=sys.stderr,
        )
    text = json.dumps(exported, indent=2, ensure_ascii=False) + "\n"
    if not args.output:
        sys.stdout.write(text)
        return 0
    try:
        write_atomically(args.output, text)
    except OSError as error:
        print(f"bench/export: --output {args.output} cannot be written: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
