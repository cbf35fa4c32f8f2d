"""bench/export: the figures of bench records in the formats benchmark trackers read,
Bencher's metric format and github-action-benchmark's custom format. Every figure
comes from the record's own median, minimum and maximum, in the record's units."""

import argparse
import json
import sys
from collections import Counter

from harness.atomic import write_atomically
from harness.output_paths import output_file
from harness.figures import FIGURES
from harness.record import RecordError, load
from harness.text import letter

# The unit of each kind of figure, as the record holds it (memory in KiB).
UNITS = {"ms": "ms", "KiB": "KiB", "ratio": "ratio", "share": "share", "count": "count"}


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
        for figure, (median, low, high) in measured(record):
            if figure.better != "lower":
                left_out.append(f"{name}: {figure.key} (better when {figure.better})")
                continue
            entries.append(
                {
                    "name": f"{name}: {figure.label}",
                    "unit": UNITS[figure.unit],
                    "value": median,
                    "range": f"{low}–{high}",
                    "extra": extra,
                }
            )
    return entries


DESCRIPTION = """\
Prints the figures of bench records (bench/run.sh --json) as a benchmark tracker reads
them, every figure in the record's own unit (ms, KiB, ratio, share or count):

  --format bencher   Bencher's metric format (bencher run --adapter json): one
                     benchmark per record, named by its setup (preset and sink, with
                     the record's letter where two would share a name), every figure a
                     measure (its key in kebab case) with value the median, lower_value
                     the minimum and upper_value the maximum
  --format github    github-action-benchmark's custom format for the tool
                     customSmallerIsBetter: an entry per figure of each record, with the
                     median as value, the minimum–maximum as range, and the repeats, host,
                     machine and project version as extra. A figure that is not better
                     when lower is left out, and said so on standard error

Exit status: 0 done; 2 a record that is missing, not JSON, not a bench record or of a
newer version, an output FILE that cannot be written (none is left behind), or a bad
option."""


def main(argv):
    parser = argparse.ArgumentParser(
        prog="bench/export",
        description=DESCRIPTION,
        usage="bench/export --format bencher|github [--output FILE] RECORD.json [RECORD.json ...]",
        formatter_class=argparse.RawDescriptionHelpFormatter,
    )
    parser.add_argument("--format", required=True, choices=("bencher", "github"))
    parser.add_argument(
        "--output",
        type=output_file,
        metavar="FILE",
        help="write to FILE (whole or not at all) instead of standard output",
    )
    parser.add_argument("records", nargs="+", metavar="RECORD.json")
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
        print(f"bench/export: {args.output} cannot be written: {error}", file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
