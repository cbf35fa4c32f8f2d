"""The newest record version's schema, made whole from the tables: the figures and a
repeat ($defs) from the table of figures and the programs, the kinds of warning, the
rates, the context from the table of its fields, the batch block from its fields and the
ways of interleaving, the machine block from the fingerprint's fields.
`bench/report --schema` prints it; the committed file is what it prints, never edited by
hand, and a test fails while the two differ. Whether the newest version is released
(record.RELEASED_RECORD_VERSION) decides how to mend that: made anew in place while it
is not, a new version once it is. The schemas of earlier versions describe records
already stored and are never made anew.

The comparison's schema has two parts tables define, its figures' units (the table of
figures') and its changes' tests (the statistics' table of tests):
`bench/report --comparison-schema` prints the committed file with them made anew."""

import json

from harness import ROOT
from harness.basics.stats import TESTS
from harness.recorded.warnings.kinds import RECORDED
from harness.recorded.figures.table import FIGURES, MEASURED, RATE_UNITS
from harness.recorded.repeat_blocks import NOT_MEASURED, absent_def, counters_def, durable_def
from harness.recorded.repeat_blocks import wall_ms_def
from harness.recorded.programs import ALONE_ORDER, DURABLE_LIMIT, PRODUCER
from harness.recorded.context_fields import context_def, machine_def
from harness.recorded.batch_block import batch_def
from harness.recorded.record import RECORD_FORMAT, RECORD_VERSION, RELEASED_RECORD_VERSION
from harness.recorded.record import schema_path

UNIT_WORDS = {
    "ms": "in milliseconds",
    "µs": "in microseconds a line",
    "KiB": "in KiB (1024 bytes)",
    "ratio": "a ratio, no unit",
    "share": "a share of 1, no unit",
    "count": "a count",
}


def _described(figure):
    return f"{figure.description}, {UNIT_WORDS[figure.unit]}{NOT_MEASURED}"


def _whole(key):
    """Whether a repeat holds the figure in whole units: what a program prints itself
    (its times, its peak memory); an fsync timed by the harness has a tenth of a ms."""
    return key not in PRODUCER[key].syncs and PRODUCER[key] is not DURABLE_LIMIT


def figures_def():
    return {
        "type": "object",
        "description": "one value of every figure of the table of figures (harness.figures)",
        "required": [figure.key for figure in FIGURES],
        "additionalProperties": False,
        "properties": {
            figure.key: {
                "type": ["number", "null"],
                "minimum": 0,
                "description": _described(figure),
            }
            for figure in FIGURES
        },
    }


def repeat_def():
    figures = {figure.key: figure for figure in FIGURES}
    properties = {
        key: {
            "type": ["integer" if _whole(key) else "number", "null"],
            "minimum": 0,
            "description": _described(figures[key]),
        }
        for key in MEASURED
    }
    properties["order"] = {
        "enum": ["idbench first", "limits first", *ALONE_ORDER.values()],
        "description": "which side ran first in this repeat (the order alternates); "
        "idbench alone: the limits did not run in it; limits alone: idbench did not (absent "
        "says why)",
    }
    properties["durable"] = durable_def()
    properties["wall_ms"] = wall_ms_def()
    properties["counters"] = counters_def()
    required = list(properties)
    properties["absent"] = absent_def()
    return {
        "type": "object",
        "description": "one repeat's measured figures",
        "required": required,
        "additionalProperties": False,
        "properties": properties,
    }


def _rate_description(figure):
    if RATE_UNITS[figure.run] == "MB/s":
        return f"raw_bytes over {figure.key}, in MB/s (10^6 bytes a second){NOT_MEASURED}"
    return f"{figure.key} per ID line, in nanoseconds{NOT_MEASURED}"


def rates_properties():
    timed = sorted((f for f in FIGURES if f.rate), key=lambda f: f.run != "raw")
    return {
        f.rate: {"type": ["number", "null"], "minimum": 0, "description": _rate_description(f)}
        for f in timed
    }


def _write_calls(described):
    return {"type": ["integer", "null"], "minimum": 0, "description": described}


def _summary(part):
    return {"$ref": "#/$defs/figures", "description": f"each figure's {part} over the repeats"}


def warnings_def():
    return {
        "type": "array",
        "description": "what makes the figures doubtful: a kind and a message each",
        "items": {
            "type": "object",
            "required": ["kind", "message"],
            "additionalProperties": False,
            "properties": {
                "kind": {"enum": list(RECORDED), "description": "what kind of doubt"},
                "message": {"type": "string", "description": "the warning in words, as printed"},
            },
        },
    }


def record_properties():
    """Each key of a record, in the order the record has it, with its schema."""
    rates = rates_properties()
    return {
        "format": {"const": RECORD_FORMAT, "description": "names the kind of document"},
        "version": {"const": RECORD_VERSION, "description": "the version of this format"},
        "complete": {
            "type": "boolean",
            "description": "whether the run measured every repeat it was asked for "
            "(context/repeats): false while it is still going, or after it was stopped "
            "(interrupted, terminated, hung up, a repeat failed, or killed); the repeats are "
            "then those that finished",
        },
        "context": context_def(),
        "warnings": warnings_def(),
        "raw_bytes": {
            "type": "integer",
            "minimum": 0,
            "description": "the size of test-raw.dat, in bytes",
        },
        "id_bytes": {
            "type": "integer",
            "minimum": 0,
            "description": "the size of test-id.dat, in bytes",
        },
        "raw_write_calls": _write_calls("idbench's write calls in its RAW run (null: not counted)"),
        "id_write_calls": _write_calls("idbench's write calls in its ID run (null: not counted)"),
        "limit_write_calls": {
            "type": "object",
            "description": "the limits' write calls",
            "required": ["raw", "id"],
            "additionalProperties": False,
            "properties": {
                "raw": _write_calls("the RAW limit's write calls"),
                "id": _write_calls("each ID limit's write calls (one per line)"),
            },
        },
        "repeats": {
            "type": "array",
            "minItems": 1,
            "description": "every repeat, in the order run",
            "items": {"$ref": "#/$defs/repeat"},
        },
        "median": _summary("median"),
        "min": _summary("minimum"),
        "max": _summary("maximum"),
        "rates": {
            "type": "object",
            "description": "the medians as rates",
            "required": list(rates),
            "additionalProperties": False,
            "properties": rates,
        },
        "log": {
            "type": "array",
            "items": {"type": "string"},
            "description": "the progress lines, as shown on standard error",
        },
        "batch": batch_def(),
        "machine": machine_def(),
    }


# What each version added, as the schema's description says it.
HISTORY = (
    "What bench/run.sh --json writes: the context of a run, every repeat's figures and their "
    "summary. Version 3 added: idbench's own peak memory (not the harness's), every figure "
    "of the table of figures summarized (a ratio as the median of its per-repeat values), "
    "and the wall clock around each run. Version 4: the batch block, which ties the records "
    "of the setups measured in one run of bench/run.sh. Version 5: the machine block (a name "
    "and a fingerprint of the machine), the CPUs the measured programs were pinned to "
    "(context.pinned_cpus) and how a batch interleaved its setups (batch.interleave). "
    "Version 6: whether the record is complete (false while its run is still going, or "
    "after it was stopped: it then holds every repeat that finished, and a warning of kind "
    "incomplete says why it stopped), and for a batch run until clear where it stopped "
    "(batch.until_clear). Each repeat's counters (version 6 too): what the processor and "
    "the scheduler counted in each run, user and kernel apart. Version 7: the write path's "
    "fingerprint in the context (transparent huge pages' mode, the CPU vulnerability "
    "mitigations, the count of audit rules, the write cache of the working directory's "
    "disk), each read or null with the reason (in a record of an earlier version: not "
    "recorded). In version 7 too: the duet (batch.interleave duet), each repeat's programs "
    "with their CPU, start and end."
)


def record_schema():
    """The newest record version's schema, whole."""
    properties = record_properties()
    return {
        "$schema": "https://json-schema.org/draft/2020-12/schema",
        "$id": f"{RECORD_FORMAT}-v{RECORD_VERSION}.schema.json",
        "title": f"idbench bench record, version {RECORD_VERSION}",
        "description": HISTORY,
        "type": "object",
        "required": list(properties),
        "additionalProperties": False,
        "$defs": {"figures": figures_def(), "repeat": repeat_def()},
        "properties": properties,
    }


def schema_mismatch(made, committed, released=RELEASED_RECORD_VERSION):
    """What to do when the newest version's committed schema (text) is not what the tables
    make: while that version is unreleased, make it anew in place; once it is released,
    it is history, and the change is a new version. None when the two agree."""
    if made == committed:
        return None
    if released < RECORD_VERSION:
        return (
            f"record version {RECORD_VERSION} is not released: make its schema anew in "
            f"place, bench/report --schema > {_relative(RECORD_VERSION)}"
        )
    return (
        f"record version {RECORD_VERSION} is released, so its schema stays as it is: the "
        f"tables' change is a new record version, {RECORD_VERSION + 1} (its upgrade step, "
        f"then bench/report --schema > {_relative(RECORD_VERSION + 1)})"
    )


def _relative(version):
    return schema_path(version).relative_to(ROOT)


def schema_text(schema):
    return json.dumps(schema, indent=2, ensure_ascii=False) + "\n"


def comparison_generated(schema):
    """The committed comparison schema with the figures' units made anew from the table
    of figures, in the order they first appear there, and its changes' tests from the
    table of tests."""
    schema = json.loads(json.dumps(schema))
    schema["$defs"]["change"]["properties"]["test"] = {
        "enum": [test.name for test in TESTS] + [None],
        "description": "; ".join(f"{test.name}: {test.how}" for test in TESTS)
        + "; null: none, for a record of another machine than the baseline's (verdict: "
        "another machine)",
    }
    units = list(dict.fromkeys(figure.unit for figure in FIGURES))
    schema["properties"]["figures"]["items"]["properties"]["unit"] = {
        "enum": units,
        "description": "the figure's unit, as in the record: "
        + "; ".join(f"{unit} {UNIT_WORDS[unit]}" for unit in units),
    }
    return schema
