"""The durable limits (--durable): write_limits durable run once, each of its points for
a fixed time, read as a repeat's figures (µs a line) and its durable block (each point's
lines and syncs, and why one has no figure or stopped short). Nothing here prints."""

import os
import subprocess

from harness import BenchError
from harness.recorded.context import parse_key_values
from harness.recorded.figures.table import BY_KEY
from harness.measuring.launching import launch, launch_report, launched_pid
from harness.recorded.programs import DURABLE_LIMIT, ID_LOOKUP_LIMIT

# A repeat's durable block without --durable.
NOT_ASKED = {"seconds": None, "points": None, "reason": "not measured: no --durable"}
# A null setup's of a batch with --durable.
NO_DISK = {
    "seconds": None,
    "points": None,
    "reason": "not measured: the null sink's writes reach no disk",
}


def durable_points(out, seconds):
    """write_limits durable's lines as (figures, the durable block): each point's µs a
    line, None where the file system refused its open or sync call, or where it wrote
    no line before a write failed; a point stopped short keeps the lines it wrote."""
    figures, points = {}, {}
    printed = {}
    for line in out.splitlines():
        name, _, rest = line.partition(" ")
        if name.startswith("durable-"):
            printed[name.replace("-", "_") + "_us"] = parse_key_values(rest)
    for key in DURABLE_LIMIT.times:
        values = printed.get(key)
        if values is None or not {"lines", "syncs", "ns"} <= set(values):
            raise BenchError(f"write_limits durable printed no {key}: {out.strip()[-400:]}")
        lines, syncs, ns = (int(values[part]) for part in ("lines", "syncs", "ns"))
        reason, value = None, round(ns / lines / 1e3, 3) if lines else None
        method = BY_KEY[key].durable[0]
        if "refused_errno" in values:
            error = int(values["refused_errno"])
            reason = f"the file system refused {method}: {os.strerror(error)}"
            value = None
        elif "stopped_errno" in values:
            error = int(values["stopped_errno"])
            reason = f"stopped after {lines} lines: {os.strerror(error)}; the file removed"
        figures[key] = value
        points[key] = {"lines": lines, "syncs": syncs, "reason": reason}
    return figures, {"seconds": seconds, "points": points, "reason": None}


def run_durable(config, children):
    """The durable limits run once, their points config.durable_seconds each, pinned as
    idbench is."""
    seconds = config.durable_seconds
    child, report = launch(
        [config.write_limits, config.work, DURABLE_LIMIT.argument, f"{seconds:g}"],
        config.cpus,
        stdout=subprocess.PIPE,
        text=True,
    )
    children.watch(child, launched_pid(report))
    out, _ = child.communicate()
    children.ended()
    status = launch_report(report)["status"]
    if child.returncode != 0 or status != 0:
        raise BenchError(f"write_limits durable failed (exit {status})")
    return durable_points(out, seconds)


def unmeasured(config):
    """Why a setup measures no durable points in any round (None: it does, where its
    round runs the limits): no --durable, or the null sink."""
    if not config.durable_seconds:
        return NOT_ASKED
    return NO_DISK if config.sink != "disk" else None


def durable_part(config, sink, children, say, tag=""):
    """A repeat's part (figures, wall clock) from the durable limits, on a disk with no
    writeback pending, so that a sync carries only its own lines; none but the block
    without --durable. tag leads its line, as its setup's other runs' (a duet's)."""
    why = unmeasured(config)
    if why:
        return {"durable": why}, {}
    sink.prepare("raw")
    figures, points = run_durable(config, children)
    shown = ", ".join(
        f"{key[len('durable_'):-len('_us')]} {'n/a' if figures[key] is None else figures[key]}"
        for key in DURABLE_LIMIT.times
    )
    say(f"  {tag}durable limits, µs a line: {shown}")
    return dict(figures, durable=points), {}


def durable_block(figures, absent, config, reason):
    """A repeat's durable block: its points', or why it has none (its setup's config
    measures none in any round, or the ID lookup limit, whose place they take, not run
    in the round for the reason given, or no --durable)."""
    if "durable" in figures:
        return figures["durable"]
    why = unmeasured(config) if config else None
    if why:
        return why
    if ID_LOOKUP_LIMIT.name in absent:
        return {"seconds": None, "points": None, "reason": f"not measured: {reason}"}
    return NOT_ASKED


def durable_after(limit, part, bench):
    """An ID limit's part (figures, wall clock), with the durable limits' after the ID
    lookup limit's: their place in a repeat, on the limits' side."""
    if limit is not ID_LOOKUP_LIMIT:
        return part
    figures, wall = durable_part(bench.config, bench.sink, bench.children, bench.say, bench.tag)
    return {**part[0], **figures}, {**part[1], **wall}
