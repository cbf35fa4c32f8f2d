"""Records' figures in the formats benchmark trackers read (FORMATS: Bencher's metric
format and github-action-benchmark's custom format), each from the record's own median,
minimum and maximum in the unit its name says; which records are partial, and where each
format says so. bench/export (harness.commands.export) writes them."""

from collections import Counter
from dataclasses import dataclass
from typing import Callable, Optional

from harness.recorded.figures.table import FIGURES
from harness.recorded.record import partial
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


def bencher_unit(figure):
    """A figure's unit in Bencher's format: the record's own, which its key (the
    measure's slug) ends with: raw-ms, peak-rss-kib."""
    return figure.unit


def github_unit(figure):
    """A figure's unit in github-action-benchmark's format: the unit its label says,
    as the report shows it (memory in MiB)."""
    return SHOWN_UNITS[figure.unit][0]


def bencher(records, said):
    """Bencher's metric format: one benchmark per record, every figure a measure whose
    value is the median and whose lower and upper values are the minimum and maximum."""
    return {
        name: {
            measure_slug(figure): {"value": median, "lower_value": low, "upper_value": high}
            for figure, (median, low, high) in measured(record)
        }
        for name, record in zip(benchmark_names(records), records)
    }


def github(records, said):
    """github-action-benchmark's custom format for customSmallerIsBetter: an entry per
    figure of each record, a partial record said so in its extra; a figure that is not
    better when lower is left out, and said."""
    entries = []
    for name, record in zip(benchmark_names(records), records):
        context = record["context"]
        machine = record.get("machine") or {}
        extra = (
            f"repeats: {len(record['repeats'])}\nhost: {context.get('host')}\n"
            f"machine: {machine.get('name')} ({machine.get('fingerprint')})\n"
            f"project version: {context.get('project_version')}"
        )
        short = partial(record)
        extra += f"\npartial: {short}" if short else ""
        for figure, found in measured(record):
            if figure.better != "lower":
                said.append(
                    f"left out {name}: {figure.key} (better when {figure.better}): "
                    "customSmallerIsBetter takes only figures better when lower"
                )
                continue
            median, low, high = (shown_value(value, figure.unit) for value in found)
            entries.append(
                {
                    "name": f"{name}: {figure.label}",
                    "unit": github_unit(figure),
                    "value": median,
                    "range": f"{low}–{high}",
                    "extra": extra,
                }
            )
    return entries


@dataclass(frozen=True)
class Format:
    """A tracker's format: how it is written (from the records, noting on the way
    what goes to standard error), each figure's unit in it, and where it says that a
    record is partial (None: nowhere, so the exit status does)."""

    name: str
    tracker: str
    named: str  # what names a figure in it, and so says its unit
    write: Callable
    unit: Callable
    partial_field: Optional[str]


FORMATS = (
    Format("bencher", "Bencher's metric format", "its key", bencher, bencher_unit, None),
    Format("github", "github-action-benchmark's", "its label", github, github_unit, "extra"),
)
BY_FORMAT = {found.name: found for found in FORMATS}
# A partial record exported in a format with no field to say so: written, but not done.
UNMARKED = 3


def units(found):
    """The units a format gives the figures, in the table's order."""
    return ", ".join(dict.fromkeys(found.unit(figure) for figure in FIGURES))


def partial_lines(names, records, found):
    """For each record of fewer repeats than it was asked for, the line that says so,
    and where the format marks it (or that it cannot)."""
    where = (
        f"marked in each of its entries' {found.partial_field}"
        if found.partial_field
        else f"{found.tracker} has no field to mark it, so the exit status is {UNMARKED}"
    )
    held = zip(names, (partial(record) for record in records))
    return [f"{name} is partial: {short}; {where}" for name, short in held if short]
