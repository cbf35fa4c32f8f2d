"""The comparison's figure rows, worked out: each figure's change on every record against
the baseline, decided together (harness.basics.stats), and the refusal of records of
another benchmark. harness.shown.comparison.printed shows them; a batch run until clear
stops on them (harness.worked_out.until_clear)."""

from harness.worked_out.unlike import same_batch
from harness.worked_out import machines
from harness.recorded.figures.table import FIGURES
from harness.recorded.record import RecordError
from harness.recorded.programs import IDBENCH
from harness.basics.sequential import record_alpha
from harness.basics.stats import change_of, decide

# What a comparison asks about first: idbench's ID run, what a change of idbench moves
# (the RAW run's pairs scatter twice as much, too much to decide within a budget; it is
# tested after, with the rest: stats.decide).
PRIMARY = IDBENCH.times[1:]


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


def repeat_rounds(record):
    """Each repeat's round, read from batch.repeats; a repeat its own round where they
    do not say (one pair a round, or no batch)."""
    placed = (record.get("batch") or {}).get("repeats") or []
    if len(placed) != len(record["repeats"]):
        placed = [{}] * len(record["repeats"])
    return [place.get("round", number) for number, place in enumerate(placed, 1)]


def pair_rounds(record):
    """Each repeat's round in a batch whose rounds ran several pairs at once
    (batch.pairs above 1); None in any other record."""
    if (record.get("batch") or {}).get("pairs", 1) == 1:
        return None
    return repeat_rounds(record)


def figure_change(figure, baseline, other, across_machines=False):
    """A figure's change on `other` against the baseline, its verdict still to be
    decided (harness.basics.stats.change_of): paired within a batch, by its rounds where
    they ran several pairs at once; none across machines unless asked."""
    if not across_machines and machines.name_of(baseline) != machines.name_of(other):
        return another_machine()
    primary = figure.key in PRIMARY
    if same_batch(baseline, other):
        values = [[figure.value(r) for r in record["repeats"]] for record in (baseline, other)]
        return change_of(*values, paired=True, primary=primary, rounds=pair_rounds(baseline))
    values = [figure.values(record["repeats"]) for record in (baseline, other)]
    return change_of(*values, paired=False, primary=primary)


def figure_rows(records, min_change=None, across_machines=False):
    """The figures of the comparison as data: for each figure measured in any record,
    each record's (median, minimum, maximum) and repeat count, and for every record but
    the baseline its median's ratio to the baseline's and its change with the verdict
    (harness.basics.stats.change_of), decided together (harness.basics.stats.decide) at ALPHA, or at
    the share of the look a batch run until clear stopped on. min_change: a share, or
    None for the default."""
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
    families = [[row["others"][i]["verdict"] for row in rows] for i in range(len(records) - 1)]
    decide(families, min_change, record_alpha(records))
    return rows


def same_benchmark(names, records):
    """Refuses records of another benchmark: other sizes of the two files."""
    for name, record in zip(names[1:], records[1:]):
        for key in ("raw_bytes", "id_bytes"):
            if record[key] != records[0][key]:
                raise RecordError(
                    f"{name}: measures another benchmark: {key} is "
                    f"{record[key]}, not {records[0][key]} as in {names[0]}"
                )
