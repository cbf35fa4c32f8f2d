"""The until_clear entry of the batch block in the newest record version: a batch run
until clear's plan, the look it stopped on and why, and the share of alpha it is judged
at."""

from harness.basics.sequential import LIMITS_RULES
from harness.basics.stats import ALPHA, FEW_REPEATS

# Why a batch run until clear stopped, by its entry's "stopped", in a user's words.
WHY_STOPPED = {
    "clear": "the verdict on the ID run time is clear",
    "budget": "its budget of repeats is spent",
    "time": "its budget of time is spent",
    "interrupted": "it was stopped",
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
        "description": "the repeats of idbench measured when it stopped (a round of the limits "
        "alone adds none)",
    },
    "stopped": {
        "enum": list(WHY_STOPPED),
        "description": "clear: the verdict on idbench's ID run time answered (changed by at "
        "least the minimum change, or alike within it); budget: its repeats spent; time: its "
        "time spent; interrupted: stopped before either (a signal, a failed repeat), its "
        "record incomplete and judged at what its looks left over (bench/run.sh --resume goes "
        "on with its plan); once idbench's rounds are over it keeps why, even when the "
        "limits' round after them (--limits once) is stopped (limits_owed)",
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
        "description": "the rounds that ran the limits (bench/run.sh --limits): once, a round "
        "of their own after idbench's rounds, every one of those idbench alone, and none of "
        "idbench in it (with --until-clear, the default); looks, the first round and the "
        "looks, the rounds between them idbench alone; every, each round (absent: a record "
        "made before the choice, every round)",
    },
    "limits_owed": {
        "const": True,
        "description": "only in a stopped record of --limits once whose idbench's rounds are "
        "over but whose limits' round is still to run (stopped during it): its answer is "
        "kept, and bench/run.sh --resume runs that round alone",
    },
    "seconds_spent": {
        "type": "number",
        "minimum": 0,
        "description": "the seconds it measured for, from before its warm-ups to when this was "
        "written (a resumed batch's time budget goes on from them, the time it stood stopped not "
        "counted); absent in a record made before it was kept",
    },
    "pairs": {
        "type": "integer",
        "minimum": 2,
        "description": "the pairs each round measured at once (bench/run.sh --pairs): the "
        "repeats count pairs, the looks fall at the end of the round that reaches each "
        "(absent: one pair a round)",
    },
}
# What a record made before each was kept lacks; pairs: only with several a round;
# limits_owed: only while the limits' round is owed.
UNTIL_CLEAR_OPTIONAL = ("limits", "seconds_spent", "pairs", "limits_owed")
