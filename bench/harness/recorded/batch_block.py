"""The batch block's schema in the newest record version: its fields, each repeat's place
in the batch, and the table of the ways a batch interleaves its setups, each with the
fields its repeats carry (and so lack the others'). A new way of interleaving is one
entry of INTERLEAVINGS."""

from dataclasses import dataclass

from harness.basics.sequential import LIMITS_RULES
from harness.basics.stats import ALPHA, FEW_REPEATS
from harness.recorded.programs import PROGRAMS

SECONDS = "^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z$"
MILLISECONDS = "^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z$"
EITHER = "^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(\\.[0-9]{3})?Z$"
SETUP_ORDER = {"type": "array", "minItems": 1, "items": {"type": "integer", "minimum": 1}}
PLACE = {"type": "integer", "minimum": 1}


@dataclass(frozen=True)
class Interleaving:
    name: str  # batch.interleave
    description: str
    placed: tuple  # a repeat's own fields beside "started": "order", "place", "programs"
    per_program: tuple = ()  # each of its programs' fields beside "program" and "started"
    started: str = SECONDS  # how precisely each program's start is written


INTERLEAVINGS = (
    Interleaving(
        "setup",
        "each repeat ran every setup's programs together, the setups in a shuffled order",
        placed=("order", "place"),
    ),
    Interleaving(
        "program",
        "each program of every setup back to back, the setups in an order shuffled for each "
        "program (each repeat's programs then say what ran when)",
        placed=("order", "place", "programs"),
        per_program=("order", "place"),
    ),
    Interleaving(
        "duet",
        "each program of every setup started at the same moment, each setup pinned to a CPU "
        "of its own, the CPUs rotated from repeat to repeat (each repeat's programs then say "
        "each one's CPU, start and end)",
        placed=("programs",),
        per_program=("cpu", "ended"),
        started=MILLISECONDS,
    ),
)

PROGRAM_RAN = {
    "program": {
        "enum": [program.name for program in PROGRAMS],
        "description": "the program: idbench, or the RAW, ID write or ID lookup limit",
    },
    "order": dict(
        SETUP_ORDER,
        description="the setups' numbers in the order this repeat ran this program (by " "program)",
    ),
    "place": dict(PLACE, description="this setup's place in that order, from 1 (by program)"),
    "started": {
        "type": "string",
        "pattern": EITHER,
        "description": "when this setup's program started (UTC; in duet to the millisecond)",
    },
    "cpu": {
        "type": "integer",
        "minimum": 0,
        "description": "in duet: the CPU this setup's program was pinned to",
    },
    "ended": {
        "type": "string",
        "pattern": MILLISECONDS,
        "description": "in duet: when this setup's program ended (UTC, to the millisecond)",
    },
}
PROGRAMS_RAN = {
    "type": "array",
    "minItems": 1,
    "maxItems": len(PROGRAMS),
    "description": "interleaved by program or in duet only: this setup's programs in the "
    "order this repeat ran them, each with the setups' order in which that program ran (by "
    "program) or its CPU, start and end (in duet); idbench alone in a round that ran no "
    "limits (the repeat's absent says so)",
    "items": {
        "type": "object",
        "required": ["program", "started"],
        "additionalProperties": False,
        "properties": PROGRAM_RAN,
    },
    # Every program, or idbench alone.
    "anyOf": [
        {"minItems": len(PROGRAMS)},
        {"maxItems": 1, "items": {"properties": {"program": {"const": PROGRAMS[0].name}}}},
    ],
}
PLACED = {
    "order": dict(
        SETUP_ORDER,
        description="the setups' numbers in the order this repeat ran them (interleaved by "
        "program: the order of its first program; not in a duet, whose setups ran at once)",
    ),
    "place": dict(PLACE, description="this setup's place in that order, from 1 (not in a duet)"),
    "started": {
        "type": "string",
        "pattern": SECONDS,
        "description": "when this setup's repeat started (UTC; interleaved by program or in "
        "duet: its first program)",
    },
    "programs": PROGRAMS_RAN,
}
UNTIL_CLEAR = {
    "budget": {
        "type": "integer",
        "minimum": FEW_REPEATS,
        "description": f"the planned repeats: the looks are at {FEW_REPEATS}, {FEW_REPEATS + 1}, "
        "... up to it (from a time budget: as many as fit in it at the first round's pace, fixed "
        "once the first round has run and kept across a resume)",
    },
    "budget_seconds": {
        "type": ["integer", "null"],
        "minimum": 1,
        "description": "the budget of time in seconds (bench/run.sh --budget 40min); null: a "
        "budget of repeats",
    },
    "look": {
        "type": ["integer", "null"],
        "minimum": 1,
        "description": f"the look it stopped on, from 1 (at {FEW_REPEATS} repeats); null: its time "
        "ran out on a round that is no look",
    },
    "looks": {"type": "integer", "minimum": 1, "description": "the planned looks"},
    "repeats": {
        "type": "integer",
        "minimum": 0,
        "description": "the repeats measured when it stopped",
    },
    "stopped": {
        "enum": ["clear", "budget", "time", "interrupted"],
        "description": "clear: the verdict on idbench's ID run time answered (changed by at "
        "least the minimum change, or alike within it); budget: its repeats spent; time: its "
        "time spent; interrupted: stopped before either (a signal, a failed repeat), its "
        "record incomplete and judged at what its looks left over (bench/run.sh --resume goes "
        "on with its plan)",
    },
    "alpha": {
        "type": "number",
        "minimum": 0,
        "maximum": 1,
        "description": f"the share of the comparison's alpha ({ALPHA}) its last round is judged "
        f"at: stopped on a clear verdict, what that look spent, (n / budget)^power of {ALPHA} "
        "less what the looks before it spent; stopped by its budget or its time, all that the "
        "looks before it left over",
    },
    "spending_power": {
        "type": "number",
        "exclusiveMinimum": 0,
        "description": "the power of the alpha spending function",
    },
    "limits": {
        "enum": list(LIMITS_RULES),
        "description": "the rounds that ran the limits (bench/run.sh --limits): looks, the "
        "first round and the looks, the rounds between them idbench alone; every, each round "
        "(absent: a record made before the choice, every round)",
    },
    "seconds_spent": {
        "type": "number",
        "minimum": 0,
        "description": "the seconds it measured for, from before its warm-ups to when this was "
        "written (a resumed batch's time budget goes on from them, the time it stood stopped not "
        "counted); absent in a record made before it was kept",
    },
}
# What a record made before each was kept lacks.
UNTIL_CLEAR_OPTIONAL = ("limits", "seconds_spent")


def batch_fields():
    """The batch block's fields, each with its schema, in the order the block has them."""
    return {
        "id": {
            "type": "string",
            "pattern": "^[0-9a-f]{16}$",
            "description": "shared by the records of one batch, and by no other",
        },
        "seed": {
            "type": "integer",
            "minimum": 0,
            "maximum": 2**32 - 1,
            "description": "the seed of the repeats' orders (bench/run.sh --seed)",
        },
        "setups": {
            "type": "array",
            "minItems": 1,
            "items": {"type": "string"},
            "description": "the setups' names, in their order (A, B, ...)",
        },
        "setup": {
            "type": "integer",
            "minimum": 1,
            "description": "this record's setup: its number in setups, from 1",
        },
        "repeats": {
            "type": "array",
            "minItems": 1,
            "description": "for each repeat, in the order of the record's repeats",
            "items": {
                "type": "object",
                "required": ["started"],
                "additionalProperties": False,
                "properties": PLACED,
            },
        },
        "interleave": {
            "enum": [way.name for way in INTERLEAVINGS],
            "description": "; ".join(f"{way.name}: {way.description}" for way in INTERLEAVINGS),
        },
        "until_clear": {
            "type": "object",
            "description": "only in a batch run until clear (bench/run.sh --until-clear): its "
            "plan (the planned repeats, from which its looks and the share of alpha each spends "
            "follow), the look it stopped on and why, and the share of alpha that look spent, at "
            "which bench/compare judges the comparison; a stopped batch taken up again "
            "(bench/run.sh --resume) goes on with the same plan",
            "required": [key for key in UNTIL_CLEAR if key not in UNTIL_CLEAR_OPTIONAL],
            "additionalProperties": False,
            "properties": UNTIL_CLEAR,
        },
        "unpaired": {
            "type": "object",
            "required": ["repeat", "place"],
            "additionalProperties": False,
            "description": "only in a stopped record: this setup's repeat of the round the batch "
            "stopped in, finished while another setup's was not, so not among the record's "
            "repeats (whose pairs stay whole); bench/run.sh --resume keeps it and measures the "
            "other setups' repeats of that round",
            "properties": {
                "repeat": {
                    "$ref": "#/$defs/repeat",
                    "description": "the repeat, as one of the record's repeats",
                },
                "place": {
                    "$ref": "#/properties/batch/properties/repeats/items",
                    "description": "where and when it ran, as an entry of repeats",
                },
            },
        },
    }


# Only in a batch run until clear; only in a stopped one.
BATCH_OPTIONAL = ("until_clear", "unpaired")


def _required_and_lacking(fields, optional):
    """The schema that requires the fields and refuses the rest of the optional ones."""
    lacking = [{"required": [key]} for key in optional if key not in fields]
    made = {"required": list(fields)}
    if lacking:
        made["not"] = lacking[0] if len(lacking) == 1 else {"anyOf": lacking}
    return made


def _carries(way):
    """What a repeat's place in a batch of this way of interleaving carries."""
    placed = _required_and_lacking(way.placed, ("order", "place", "programs"))
    if "programs" in way.placed:
        ran = _required_and_lacking(way.per_program, ("order", "place", "cpu", "ended"))
        ran["properties"] = {"started": {"pattern": way.started}}
        placed["properties"] = {"programs": {"items": ran}}
    return {
        "if": {"properties": {"interleave": {"const": way.name}}},
        "then": {"properties": {"repeats": {"items": placed}}},
    }


def batch_def():
    fields = batch_fields()
    return {
        "type": ["object", "null"],
        "description": "the batch this record's setup was measured in: every setup of one run "
        "of bench/run.sh, each repeat running every setup once in a shuffled order (in duet: "
        "all at once); null in a record made before batches (read from an earlier version)",
        "required": [key for key in fields if key not in BATCH_OPTIONAL],
        "additionalProperties": False,
        "properties": fields,
        "allOf": [_carries(way) for way in INTERLEAVINGS],
    }
