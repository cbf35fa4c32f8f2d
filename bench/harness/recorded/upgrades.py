"""Records of earlier versions brought to the current one, one version step at a time
(each step a function from its version to the next, applied one after another), so
that every tool reads one shape. A version newer than the last step is refused where
the record is checked (harness.recorded.record.check_record), never guessed at."""

from harness.recorded.context import CONTEXT_KEYS
from harness.recorded.figures.table import DURABLE, MEASURED
from harness.basics.machine import machine_block
from harness.recorded.programs import IDBENCH
from harness.recorded.warnings.kinds import warning
from harness.recorded.write_path import NOT_RECORDED, WRITE_PATH_KEYS, unread

# The context's keys in versions 2 to 4; version 5 added pinned_cpus, version 7 the
# write path's fingerprint.
CONTEXT_KEYS_V2 = tuple(
    key for key in CONTEXT_KEYS if key != "pinned_cpus" and key not in WRITE_PATH_KEYS
)


def v1_to_v2(record):
    """Version 2 added context fields (None where a version 1 record lacks them), the
    fsync figures (unmeasured), and kinds of warning: version 1's plain strings get the
    kind that stands for a warning made before kinds existed."""
    upgraded = dict(record, version=2)
    upgraded["context"] = {key: record["context"].get(key) for key in CONTEXT_KEYS_V2}
    upgraded["warnings"] = [
        w if isinstance(w, dict) else warning("unclassified", message=w) for w in record["warnings"]
    ]
    unsynced = {key: None for key in MEASURED if key not in record["repeats"][0]}
    upgraded["repeats"] = [dict(repeat, **unsynced) for repeat in record["repeats"]]
    return upgraded


def v2_to_v3(record):
    """Version 3 measured idbench's own peak memory (an earlier one was the harness's,
    so it is dropped), the wall clock around each program (None before), and summed
    every figure of the table, in place of version 2's ratios block."""
    upgraded = dict(record, version=3)
    upgraded["repeats"] = [
        dict(
            {key: repeat.get(key) for key in MEASURED},
            **{IDBENCH.memory: None},
            order=repeat["order"],
            wall_ms=None,
        )
        for repeat in record["repeats"]
    ]
    upgraded.pop("ratios", None)
    return upgraded


def v3_to_v4(record):
    """Version 4 added the batch block alone: a record of version 3 is of no batch."""
    return dict(record, version=4, batch=None)


def v4_to_v5(record):
    """Version 5 added the machine block, made here from the fields the context
    carries; the CPUs the programs were pinned to (none before version 5); and how a
    batch interleaved (by setup, the one way before version 5)."""
    context = dict(record["context"])
    keys = list(context)
    context = {key: context[key] for key in keys[: keys.index("cpus") + 1]}
    context["pinned_cpus"] = None
    context.update({key: record["context"][key] for key in keys[keys.index("cpus") + 1 :]})
    batch = record["batch"] and dict(record["batch"], interleave="setup")
    upgraded = dict(record, version=5, context=context, batch=batch)
    upgraded["machine"] = machine_block(context)
    return upgraded


# -- Version 6, incomplete records: only the "complete" flag (other fields of version 6
# are added in steps of their own below).


def v5_to_v6_complete(record):
    """Version 6 marks a record written before its run's last repeat (while it goes, or
    after it stopped) as incomplete; every record before version 6 was complete."""
    return dict(record, complete=True)


# -- Version 6, counters: each repeat's counters block (none before version 6).


def v5_to_v6_counters(record):
    """Version 6 added each repeat's counters; a repeat of an earlier version has none."""
    return dict(record, repeats=[dict(repeat, counters=None) for repeat in record["repeats"]])


def v5_to_v6(record):
    return v5_to_v6_counters(v5_to_v6_complete(dict(record, version=6)))


# -- Version 7, the write path's fingerprint (other fields of version 7 may be added in
# steps of their own beside it).


def v6_to_v7_write_path(record):
    """Version 7 added the write path's fingerprint to the context, after the writeback
    settings; an earlier record's fields are null, with the reason."""
    context = {}
    for key, value in record["context"].items():
        context[key] = value
        if key == "writeback":
            context.update({field: unread(NOT_RECORDED) for field in WRITE_PATH_KEYS})
    return dict(record, context=context)


def v6_to_v7_durable(record):
    """Version 7 added the durable limits (--durable); an earlier record's figures are
    null and its points absent, with the reason."""
    unmeasured = {key: None for key in DURABLE}
    durable = {"seconds": None, "points": None, "reason": NOT_RECORDED}
    repeats = [dict(repeat, **unmeasured, durable=durable) for repeat in record["repeats"]]
    return dict(record, repeats=repeats)


def v6_to_v7(record):
    return v6_to_v7_durable(v6_to_v7_write_path(dict(record, version=7)))


# Each step takes a record of its version to the next.
UPGRADES = {1: v1_to_v2, 2: v2_to_v3, 3: v3_to_v4, 4: v4_to_v5, 5: v5_to_v6, 6: v6_to_v7}
NEWEST = max(UPGRADES) + 1


def upgraded(record):
    """A valid record of any version in the shape of the newest, one step at a time."""
    while record["version"] < NEWEST:
        record = UPGRADES[record["version"]](record)
    return record
