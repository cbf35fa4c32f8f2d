"""The checks that raise a run's warnings: before measuring, from the context and the
sizes; after, from the measured figures' repeats. Their kinds, meanings and messages
are in the table of harness.recorded.warnings.kinds."""

import hashlib
import json

from scipy import stats as scipy_stats

from harness.recorded.figures.table import BY_KEY, MEASURED
from harness.recorded.figures.kinds import counter
from harness.recorded.programs import BY_NAME as PROGRAM_BY_NAME
from harness.recorded.programs import RUN_LABEL, RUN_TIME
from harness.basics.stats import FEW_REPEATS
from harness.basics.text import letter, number
from harness.recorded.context import cpu_ranges
from harness.basics.cpu_load import others_share
from datetime import datetime, timezone

from harness.recorded.warnings.kinds import CONTENTION_SHARE, LOAD_SHARE, OUTLIER_SCORE
from harness.recorded.warnings.kinds import DUET_OVERLAP, UNEVEN_WAIT_SHARE
from harness.recorded.warnings.kinds import OUTLIER_SHARE, SPREAD_SHARE
from harness.recorded.warnings.kinds import warning

MEMORY_FILE_SYSTEMS = ("tmpfs", "ramfs")


def dirty_limit(writeback, available_bytes):
    """The dirty data the kernel lets wait in the page cache before a writer must wait
    for the disk: vm.dirty_bytes when set, otherwise vm.dirty_ratio of the available
    memory; None when unknown."""
    if writeback.get("dirty_bytes"):
        return writeback["dirty_bytes"]
    if writeback.get("dirty_ratio") is None or available_bytes is None:
        return None
    return writeback["dirty_ratio"] * available_bytes // 100


def before_measuring(context, raw_bytes, available_bytes):
    """The warnings that the context and the sizes give before anything is measured."""
    found = []
    filesystem = context["filesystem"]
    if context["sink"] == "disk" and filesystem["type"] in MEMORY_FILE_SYSTEMS:
        found.append(warning("memory-fs", path=filesystem["path"], type=filesystem["type"]))
    limit = dirty_limit(context["writeback"], available_bytes)
    if context["sink"] == "disk" and limit is not None and raw_bytes < limit:
        advice = (
            "see the row 'RAW, until on disk'"
            if context["sync"]
            else "the figures say nothing of the disk"
        )
        found.append(
            warning("page-cache", raw_gb=raw_bytes / 1e9, limit_gb=limit / 1e9, advice=advice)
        )
    other = [g for g in context["cpu_governor"] or [] if g != "performance"]
    if other:
        found.append(warning("governor", governors=", ".join(other)))
    if context["virtualization"] not in ("none", "unknown"):
        found.append(warning("virtualization", virtualization=context["virtualization"]))
    if context["repeats"] < FEW_REPEATS:
        plural = "s" if context["repeats"] > 1 else ""
        found.append(
            warning("few-repeats", repeats=context["repeats"], plural=plural, needed=FEW_REPEATS)
        )
    return found


def during_run(start, end, cpus, limit=LOAD_SHARE):
    """The load warning of a run between two readings of its CPUs (harness.recorded.context.
    CpuReading), when other work kept cpus (None: every CPU) busy more than limit."""
    share = others_share(start, end, cpus)
    if share is None or share <= limit:
        return []
    shown = cpu_ranges(cpus or sorted(end.cpus))
    return [warning("load", cpus=shown, share=share, limit=limit)]


def _as_in_the_table(value, figure):
    """A figure's value as the report's table prints it (memory in MiB)."""
    unit = BY_KEY[figure].unit
    return number(value, unit) + (" MiB" if unit == "KiB" else "")


def thresholds(min_change=None):
    """The spread and the distance off the median that matter: twice the minimum change
    in use, and the minimum change; the defaults without one."""
    if min_change is None:
        return SPREAD_SHARE, OUTLIER_SHARE
    return 2 * min_change, min_change


def spread_share(median, low, high):
    """How far a figure's repeats spread, as a share of its median; None without a
    spread (a figure unmeasured, or a median of 0)."""
    if None in (median, low, high) or not median:
        return None
    return (high - low) / abs(median)


def spreads_beyond(median, low, high, min_change=None):
    """Whether a figure's repeats spread beyond what a spread warning allows: over twice
    the minimum change in use (thresholds) of its median."""
    share = spread_share(median, low, high)
    return share is not None and share > thresholds(min_change)[0]


def after_measuring(repeats, summary, min_change=None):
    """The warnings of the measured figures: repeats that spread over more than twice
    the minimum change, and a repeat more than the minimum change and 3.5 modified
    Z-scores (from the median absolute deviation) off the median. Smaller ones cannot
    change a verdict, so they are not worth a reader's time."""
    limit, outlier_share = thresholds(min_change)
    found = []
    for figure in MEASURED:
        values = [
            (index, repeat[figure])
            for index, repeat in enumerate(repeats, 1)
            if repeat.get(figure) is not None
        ]
        median = summary["median"][figure]
        if len(values) < 2 or not median:
            continue
        text = _as_in_the_table
        low, high = summary["min"][figure], summary["max"][figure]
        if spreads_beyond(median, low, high, min_change):
            found.append(
                warning(
                    "spread",
                    figure=figure,
                    low=text(low, figure),
                    high=text(high, figure),
                    share=spread_share(median, low, high),
                    median=text(median, figure),
                    limit=limit,
                )
            )
        found += _outliers(figure, values, median, outlier_share)
    return found + contention(repeats)


def contention(repeats, limit=CONTENTION_SHARE):
    """A warning for each run of each repeat that waited for a CPU more than `limit` of
    its own wall time."""
    found = []
    for index, repeat in enumerate(repeats, 1):
        for run, time_key in RUN_TIME.items():
            wait_ms, wall_ms = counter(run, "run_delay_ms")(repeat), repeat.get(time_key)
            if wait_ms is not None and wall_ms and wait_ms > limit * wall_ms:
                found.append(
                    warning(
                        "contention",
                        repeat=index,
                        run=RUN_LABEL[run],
                        wait_ms=wait_ms,
                        wall_ms=wall_ms,
                        share=wait_ms / wall_ms,
                        limit=limit,
                    )
                )
    return found


def _outliers(figure, values, median, outlier_share):
    deviation = scipy_stats.median_abs_deviation([value for _, value in values])
    found = []
    for index, value in values:
        off = abs(value - median) / abs(median)
        # With no deviation at all, any repeat that far off stands out.
        score = 0.6745 * (value - median) / deviation if deviation else float("inf")
        if off > outlier_share and abs(score) > OUTLIER_SCORE:
            found.append(
                warning(
                    "outlier",
                    repeat=index,
                    figure=figure,
                    value=_as_in_the_table(value, figure),
                    scored=f"{score:+.1f} modified Z-scores, " if deviation else "",
                    off=off,
                    median=_as_in_the_table(median, figure),
                )
            )
    return found


def record_digest(record):
    """The SHA-256 of a record's content (its keys in order): the same for one file
    read twice, or a copy of it."""
    text = json.dumps(record, sort_keys=True, ensure_ascii=False)
    return hashlib.sha256(text.encode("utf-8")).hexdigest()


def same_records(letters, records):
    """A same-record warning for each record that is another's content again."""
    by_digest = {}
    for tag, record in zip(letters, records):
        by_digest.setdefault(record_digest(record), []).append(tag)
    return [
        warning("same-record", shown=" and ".join([", ".join(tags[:-1]), tags[-1]]), digest=digest)
        for digest, tags in by_digest.items()
        if len(tags) > 1
    ]


def _moment(stamp):
    """A duet's UTC stamp (to the millisecond) in whole milliseconds: exact, so that a
    share at the edge is the share."""
    parsed = datetime.strptime(stamp, "%Y-%m-%dT%H:%M:%S.%fZ").replace(tzinfo=timezone.utc)
    return int(parsed.replace(microsecond=0).timestamp()) * 1000 + parsed.microsecond // 1000


def _duet_rounds(blocks):
    """Each round of a duet's blocks: its number and, by program, every setup's entry."""
    for round_number, placed in enumerate(zip(*(block["repeats"] for block in blocks)), 1):
        by_program = {}
        for entry in placed:
            for ran in entry["programs"]:
                by_program.setdefault(ran["program"], []).append(ran)
        yield round_number, by_program


def duet_apart(blocks, limit=DUET_OVERLAP):
    """A warning for each round and program of a duet (its setups' batch blocks) whose
    runs overlapped, all of them at once, for less than `limit` of the shortest."""
    found = []
    for round_number, by_program in _duet_rounds(blocks):
        for program, runs in by_program.items():
            spans = [(_moment(ran["started"]), _moment(ran["ended"])) for ran in runs]
            shortest = min(end - start for start, end in spans)
            overlap = min(end for _, end in spans) - max(start for start, _ in spans)
            share = max(overlap, 0) / shortest if shortest > 0 else 1.0
            if share < limit:
                label = PROGRAM_BY_NAME[program].label
                found.append(
                    warning(
                        "duet-apart", repeat=round_number, program=label, share=share, limit=limit
                    )
                )
    return found


def duet_uneven_wait(blocks, results, limit=UNEVEN_WAIT_SHARE):
    """A warning for each round and run of a duet whose setups' waits for a CPU (the
    counters' run-queue delay) differ by more than `limit` of the shorter run: the
    most and the least waiting named, with their CPUs."""
    found = []
    for round_number, by_program in _duet_rounds(blocks):
        repeats = [result["repeats"][round_number - 1] for result in results]
        cpus = {p: [ran["cpu"] for ran in runs] for p, runs in by_program.items()}
        for run, time_key in RUN_TIME.items():
            waits = [counter(run, "run_delay_ms")(repeat) for repeat in repeats]
            times = [repeat.get(time_key) for repeat in repeats]
            if None in waits or None in times or min(times) <= 0:
                continue
            high = max(range(len(waits)), key=waits.__getitem__)
            low = min(range(len(waits)), key=waits.__getitem__)
            gap = (waits[high] - waits[low]) / min(times)
            if gap > limit:
                program = next(p for p in cpus if run in PROGRAM_BY_NAME[p].counted_runs)
                found.append(
                    warning(
                        "duet-uneven-wait",
                        repeat=round_number,
                        run=RUN_LABEL[run],
                        high_ms=waits[high],
                        high=letter(high),
                        high_cpu=cpus[program][high],
                        low_ms=waits[low],
                        low=letter(low),
                        low_cpu=cpus[program][low],
                        gap=gap,
                        limit=limit,
                    )
                )
    return found


def shared_devices(contexts):
    """In a duet on the disk sink, a warning for each device that setups share (by
    their contexts' block device, else their file system's source), for every record."""
    by_device = {}
    for index, context in enumerate(contexts):
        if context["sink"] != "disk":
            continue
        disk = context.get("block_device") or {}
        device = disk.get("name") or context["filesystem"]["source"]
        by_device.setdefault(device, []).append(letter(index))
    return [
        warning("shared-device", shown=" and ".join([", ".join(tags[:-1]), tags[-1]]), device=d)
        for d, tags in by_device.items()
        if len(tags) > 1
    ]
