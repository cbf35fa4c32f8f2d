"""The schemas of a repeat's own blocks beside its figures: the durable points' counts,
and the programs a repeat did not run."""

from harness.recorded.programs import DURABLE_LIMIT, PROGRAMS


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
