"""The schemas of a repeat's own blocks beside its figures: the durable points' counts,
the programs a repeat did not run, the harness's wall clock around each program and what
the processor and the scheduler counted."""

from harness.recorded.counters.samples import HARDWARE, absent_run
from harness.recorded.programs import COUNTED_RUNS, DURABLE_LIMIT, PROGRAMS

NOT_MEASURED = " (null: not measured)"


def durable_def():
    point = {
        "type": "object",
        "description": "one durable point's count: its lines and syncs, and why it has no "
        "figure or stopped short (null: it ran its time)",
        "required": ["lines", "syncs", "reason"],
        "additionalProperties": False,
        "properties": {
            "lines": {"type": "integer", "minimum": 0, "description": "the lines written"},
            "syncs": {
                "type": "integer",
                "minimum": 0,
                "description": "the syncs made (O_DSYNC: one a write)",
            },
            "reason": {
                "type": ["string", "null"],
                "description": "why it has no figure or "
                "stopped short (null: it ran its whole time)",
            },
        },
    }
    return {
        "type": "object",
        "description": "with --durable: each durable point's lines and syncs (points null "
        "where none was measured, with the reason)",
        "required": ["seconds", "points", "reason"],
        "additionalProperties": False,
        "properties": {
            "seconds": {
                "type": ["number", "null"],
                "exclusiveMinimum": 0,
                "description": "the time each point ran for, in seconds (null: none ran)",
            },
            "points": {
                "type": ["object", "null"],
                "description": "each point by its figure's key (null: none was measured)",
                "required": list(DURABLE_LIMIT.times),
                "additionalProperties": False,
                "properties": {key: point for key in DURABLE_LIMIT.times},
            },
            "reason": {
                "type": ["string", "null"],
                "description": "why no point was measured (null: they were)",
            },
        },
        "if": {"properties": {"points": {"type": "null"}}},
        "then": {"properties": {"reason": {"type": "string"}}},
    }


def absent_def():
    """The programs a repeat did not run, and why: their figures are null in it."""
    return {
        "type": "object",
        "description": "only in a repeat that did not run every program: those it did not "
        "run, whose figures, wall clock and counters are null in it, and why",
        "required": ["programs", "reason"],
        "additionalProperties": False,
        "properties": {
            "programs": {
                "type": "array",
                "minItems": 1,
                "uniqueItems": True,
                "items": {"enum": [program.name for program in PROGRAMS]},
                "description": "the programs not run in this repeat",
            },
            "reason": {"type": "string", "description": "why they were not run"},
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
