"""The warnings of a run: each a kind and a message, for what makes its figures
doubtful. Those known before measuring are shown before the table, the others after."""

from scipy import stats as scipy_stats

MEMORY_FILE_SYSTEMS = ("tmpfs", "ramfs")
# A verdict needs at least this many repeats on each side (see harness.compare).
FEW_REPEATS = 5
SPREAD_SHARE = 0.10
OUTLIER_SCORE = 3.5


def warning(kind, message):
    return {"kind": kind, "message": message}


def warning_line(found):
    """A warning as it is printed."""
    return f"Warning ({found['kind']}): {found['message']}"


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
        found.append(
            warning(
                "memory-fs",
                f"{filesystem['path']} is on {filesystem['type']}: its files live in "
                "memory, so the disk sink measures memory, not a disk",
            )
        )
    limit = dirty_limit(context["writeback"], available_bytes)
    if context["sink"] == "disk" and limit is not None and raw_bytes < limit:
        advice = (
            "see the row 'RAW, until on disk'"
            if context["sync"]
            else "run with --sync to time the data reaching the disk"
        )
        found.append(
            warning(
                "page-cache",
                f"test-raw.dat ({raw_bytes / 1e9:.1f} GB) fits below the kernel's "
                f"dirty limit ({limit / 1e9:.1f} GB), so the RAW figure times copying into "
                f"memory, and the disk does its work after the clock has stopped: {advice}",
            )
        )
    other = [g for g in context["cpu_governor"] or [] if g != "performance"]
    if other:
        found.append(
            warning(
                "governor",
                f"CPU frequency scaling governor {', '.join(other)}, not performance: "
                "the clock speed may change during a run",
            )
        )
    if context["load_average"][0] > 1:
        found.append(
            warning(
                "load",
                f"the 1-minute load average was {context['load_average'][0]:.2f} at the "
                "start: other work competes for the machine",
            )
        )
    if context["virtualization"] not in ("none", "unknown"):
        found.append(
            warning(
                "virtualization",
                f"running under virtualization ({context['virtualization']}): "
                "the host's other guests and its storage take part in the figures",
            )
        )
    if context["repeats"] < FEW_REPEATS:
        found.append(
            warning(
                "few-repeats",
                f"{context['repeats']} repeat{'s' if context['repeats'] > 1 else ''}: "
                f"a comparison needs at least {FEW_REPEATS} on each side for a verdict",
            )
        )
    return found


def after_measuring(repeats, summary, figures):
    """The warnings of the measured figures: a wide spread, and outlying repeats (more
    than 3.5 modified Z-scores, from the median absolute deviation, off the median)."""
    found = []
    for figure in figures:
        values = [
            (number, repeat[figure])
            for number, repeat in enumerate(repeats, 1)
            if repeat.get(figure) is not None
        ]
        median = summary["median"][figure]
        if len(values) < 2 or not median:
            continue
        low, high = summary["min"][figure], summary["max"][figure]
        if high - low > SPREAD_SHARE * abs(median):
            found.append(
                warning(
                    "spread",
                    f"{figure} spreads from {low:g} to {high:g}, "
                    f"{(high - low) / abs(median):.1%} of its median {median:g} (over 10 %)",
                )
            )
        deviation = scipy_stats.median_abs_deviation([value for _, value in values])
        if deviation == 0:
            continue
        for number, value in values:
            score = 0.6745 * (value - median) / deviation
            if abs(score) > OUTLIER_SCORE:
                found.append(
                    warning(
                        "outlier",
                        f"repeat {number}: {figure} {value:g} is {score:+.1f} modified "
                        f"Z-scores from its median {median:g}",
                    )
                )
    return found
