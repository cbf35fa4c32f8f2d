"""The batch block's schema in the newest record version: its fields, each repeat's place
in the batch, and the table of the ways a batch interleaves its setups, each with the
fields its repeats carry (and so lack the others'). A new way of interleaving is one
entry of INTERLEAVINGS."""

from dataclasses import dataclass

from harness.recorded.programs import LIMITS, PROGRAMS
from harness.recorded.until_clear_block import UNTIL_CLEAR, UNTIL_CLEAR_OPTIONAL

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
    may_place: tuple = ()  # a repeat's fields that a record made before them lacks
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
        "of its own, the CPUs rotated from round to round, several pairs of the setups at once "
        "on CPUs of their own where batch.pairs says so (each repeat then says its round and "
        "pair, and its programs each one's CPU, start and end)",
        placed=("programs",),
        may_place=("round", "pair"),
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
    "limits, the limits alone in one that ran no idbench (the repeat's absent says so)",
    "items": {
        "type": "object",
        "required": ["program", "started"],
        "additionalProperties": False,
        "properties": PROGRAM_RAN,
    },
    # Every program, idbench alone, or the limits alone.
    "anyOf": [
        {"minItems": len(PROGRAMS)},
        {"maxItems": 1, "items": {"properties": {"program": {"const": PROGRAMS[0].name}}}},
        {
            "minItems": len(LIMITS),
            "maxItems": len(LIMITS),
            "items": {"properties": {"program": {"enum": [limit.name for limit in LIMITS]}}},
        },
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
    "round": {
        "type": "integer",
        "minimum": 1,
        "description": "in duet: the round this repeat ran in, from 1; its pairs ran at once "
        "(absent in a record made before pairs at once: the repeat's own number)",
    },
    "pair": {
        "type": "integer",
        "minimum": 1,
        "description": "in duet: this repeat's pair of its round, from 1: the repeats of one "
        "round and pair, one of each setup, ran at once on CPUs of their own (absent: 1)",
    },
}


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
        "pairs": {
            "type": "integer",
            "minimum": 1,
            "description": "in duet: how many pairs of the setups each round ran at once, each "
            "on CPUs of its own (bench/run.sh --pairs); the setup's repeats are its rounds' "
            "pairs, round by round (absent in a record made before pairs at once: one)",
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


# Only in a batch run until clear; only in a stopped one; only in a duet.
BATCH_OPTIONAL = ("until_clear", "unpaired", "pairs")


def _required_and_lacking(fields, optional):
    """The schema that requires the fields and refuses the rest of the optional ones."""
    lacking = [{"required": [key]} for key in optional if key not in fields]
    made = {"required": list(fields)}
    if lacking:
        made["not"] = lacking[0] if len(lacking) == 1 else {"anyOf": lacking}
    return made


def _carries(way):
    """What a repeat's place in a batch of this way of interleaving carries."""
    # Every field of a place but its start, which every place has.
    optional = [key for key in PLACED if key != "started" and key not in way.may_place]
    placed = _required_and_lacking(way.placed, optional)
    if "programs" in way.placed:
        ran = _required_and_lacking(way.per_program, ("order", "place", "cpu", "ended"))
        ran["properties"] = {"started": {"pattern": way.started}}
        placed["properties"] = {"programs": {"items": ran}}
    then = {"properties": {"repeats": {"items": placed}}}
    if "round" not in way.may_place:
        then["not"] = {"type": "object", "required": ["pairs"]}  # only pairs at once have them
    return {"if": {"properties": {"interleave": {"const": way.name}}}, "then": then}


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
