"""The newest record version's schema, with every part a table defines made from that
table: the figures and a repeat ($defs), the kinds of warning, the rates, the wall
clock around each program and the limits' write calls, the context's keys and its write
path's fingerprint. The rest of the schema (the rest of the context, the batch, the
machine) is written by hand in the committed file, which
`bench/report --schema` prints back with the tables' parts made anew; a test fails
while the two differ. The schemas of earlier versions describe records already stored
and are never made anew.

The comparison's schema likewise: its figures' units are the table's
(`bench/report --comparison-schema`)."""

import json

from harness.recorded.warnings.kinds import RECORDED
from harness.recorded.figures.table import FIGURES, MEASURED, RATE_UNITS
from harness.recorded.counters.samples import HARDWARE, absent_run
from harness.recorded.repeat_blocks import absent_def, durable_def
from harness.recorded.programs import COUNTED_RUNS, DURABLE_LIMIT, PROGRAMS, PRODUCER
from harness.recorded.context import CONTEXT_KEYS
from harness.recorded.write_path import FIELDS

UNIT_WORDS = {
    "ms": "in milliseconds",
    "µs": "in microseconds a line",
    "KiB": "in KiB (1024 bytes)",
    "ratio": "a ratio, no unit",
    "share": "a share of 1, no unit",
    "count": "a count",
}
NOT_MEASURED = " (null: not measured)"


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


def _wall_clock(program):
    if program.argument is None:
        return f"{program.label}, from its start to its end (its pause included), in milliseconds"
    return f"the {program.label}'s run of write_limits, in milliseconds"


def wall_ms_def():
    return {
        "type": ["object", "null"],
        "description": "the harness's own wall clock around each program it ran in this "
        "repeat, in milliseconds: every timed figure lies within it (null: in a record "
        "upgraded from an earlier version)",
        "required": [program.name for program in PROGRAMS],
        "additionalProperties": False,
        "properties": {
            program.name: {
                "type": ["number", "null"],
                "minimum": 0,
                "description": f"{_wall_clock(program)} (null: not run in this repeat)",
            }
            for program in PROGRAMS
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
        "enum": ["idbench first", "limits first", "idbench alone"],
        "description": "which side ran first in this repeat (the order alternates); "
        "idbench alone: the limits did not run in it (absent says why)",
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


COUNTER_WORDS = {
    "user_ms": "CPU time in user space, in ms (clock ticks for idbench's runs)",
    "kernel_ms": "CPU time in the kernel, in ms (clock ticks for idbench's runs)",
    "cpu_ms": "time on a CPU, in ms",
    "run_delay_ms": "time runnable but waiting for a CPU (run-queue delay), in ms",
    "voluntary_switches": "voluntary context switches",
    "involuntary_switches": "involuntary context switches",
    "sampling_error_ms": "how late the two samples of the run's counters could be, in ms "
    "(0: counted in the program itself)",
    "sampling_error_instructions": "the instructions the program can run in that time",
    "write_calls": "the run's write calls into its file",
}
COUNTER_WORDS.update({key: key.replace("_", " in ", 1) + " space" for key in HARDWARE})


def _counter_def(described):
    return {"type": ["number", "null"], "minimum": 0, "description": f"{described}{NOT_MEASURED}"}


def counters_def():
    """A repeat's counters: each run's over its timed section, each program's whole."""
    run_keys = tuple(absent_run())
    run = {
        "type": "object",
        "description": "one run's counters over its timed section",
        "required": list(run_keys),
        "additionalProperties": False,
        "properties": {key: _counter_def(COUNTER_WORDS[key]) for key in run_keys},
    }
    process_keys = ("user_ms", "kernel_ms", "voluntary_switches", "involuntary_switches")
    process = {
        "type": ["object", "null"],
        "description": "one program's whole process, from wait4 (null: not read)",
        "required": list(process_keys),
        "additionalProperties": False,
        "properties": {key: _counter_def(COUNTER_WORDS[key]) for key in process_keys},
    }
    return {
        "type": ["object", "null"],
        "description": "what the processor and the scheduler counted in this repeat, user "
        "and kernel apart: each run's timed section (idbench's sampled at the boundaries it "
        "prints, a limit's counted in write_limits around its loop) and each program's "
        "whole process from wait4 (null: in a record upgraded from an earlier version)",
        "required": ["runs", "processes", "hardware_absent"],
        "additionalProperties": False,
        "properties": {
            "runs": {
                "type": "object",
                "description": "each run of idbench (raw, id) and each limit's run",
                "required": list(COUNTED_RUNS),
                "additionalProperties": False,
                "properties": {name: run for name in COUNTED_RUNS},
            },
            "processes": {
                "type": "object",
                "description": "each program's whole process",
                "required": [program.name for program in PROGRAMS],
                "additionalProperties": False,
                "properties": {program.name: process for program in PROGRAMS},
            },
            "hardware_absent": {
                "type": ["string", "null"],
                "description": "why the instructions and cycles were not counted, in one "
                "line (null: they were)",
            },
        },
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


def write_path_def(field):
    """A field of the write path's fingerprint: its value, or null and why."""
    value = dict(field.value, type=[field.value["type"], "null"])
    value["description"] = "what was read (null: it could not be, as the reason says)"
    return {
        "type": "object",
        "description": f"{field.description}; read, or null with the reason",
        "required": ["value", "reason"],
        "additionalProperties": False,
        "properties": {
            "value": value,
            "reason": {
                "type": ["string", "null"],
                "description": "why the value, or a part of it, could not be read (null: "
                "it was read whole)",
            },
        },
        # A value that could not be read always says why.
        "if": {"properties": {"value": {"type": "null"}}},
        "then": {"properties": {"reason": {"type": "string"}}},
    }


def context_def(committed):
    """The committed context with its keys in the context's order, the write path's
    fields made from their table."""
    made = {field.key: write_path_def(field) for field in FIELDS}
    properties = {key: made.get(key) or committed["properties"][key] for key in CONTEXT_KEYS}
    return dict(committed, required=list(CONTEXT_KEYS), properties=properties)


def generated(schema):
    """The committed schema with every part a table defines made anew from the table."""
    schema = json.loads(json.dumps(schema))
    schema["$defs"]["figures"] = figures_def()
    schema["$defs"]["repeat"] = repeat_def()
    properties = schema["properties"]
    properties["context"] = context_def(properties["context"])
    properties["warnings"]["items"]["properties"]["kind"]["enum"] = list(RECORDED)
    rates = rates_properties()
    properties["rates"].update(required=list(rates), properties=rates)
    return schema


def schema_text(schema):
    return json.dumps(schema, indent=2, ensure_ascii=False) + "\n"


def comparison_generated(schema):
    """The committed comparison schema with the figures' units made anew from the table
    of figures, in the order they first appear there."""
    schema = json.loads(json.dumps(schema))
    units = list(dict.fromkeys(figure.unit for figure in FIGURES))
    schema["properties"]["figures"]["items"]["properties"]["unit"] = {
        "enum": units,
        "description": "the figure's unit, as in the record: "
        + "; ".join(f"{unit} {UNIT_WORDS[unit]}" for unit in units),
    }
    return schema
