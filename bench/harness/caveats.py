"""The warnings of a run: each a kind and a message, for what makes its figures
doubtful. The one table of warning kinds says, for each, whether it is known before
measuring (and printed before the table) or only after, what it means and what to do
about it."""

from dataclasses import dataclass

from scipy import stats as scipy_stats

from harness.figures import BY_KEY, MEASURED
from harness.stats import FEW_REPEATS, UNPAIRED_MIN_CHANGE
from harness.text import number

MEMORY_FILE_SYSTEMS = ("tmpfs", "ramfs")
OUTLIER_SCORE = 3.5
# A spread or an outlier matters when it could move a median by the minimum change
# a verdict on two records needs (the unpaired one: a record's repeats are compared
# as a sample): a repeat that far off its median, or repeats that far apart.
OUTLIER_SHARE = UNPAIRED_MIN_CHANGE
SPREAD_SHARE = 2 * UNPAIRED_MIN_CHANGE
# Records measured further apart than this, not in one batch, may differ by the
# machine's own drift alone. The minimum change was measured on records made one after
# another (no gap), and a batch of two setups and 5 repeats takes 17 to 40 minutes
# here: an hour is beyond anything measured together. The same binary measured 3.6
# hours apart (docs/bench-null.json, docs/batch-aa-1.json) ran its ID run 2.2 times
# as fast, with only the machine's state changed.
FAR_APART_HOURS = 1


@dataclass(frozen=True)
class Kind:
    name: str
    known: str  # "before" measuring, "after", or only when "comparing" records
    means: str
    action: str


KINDS = (
    Kind(
        "memory-fs",
        "before",
        "DIR is on a file system in memory (tmpfs, ramfs): the disk sink measures memory",
        "give a DIR on the disk you mean to measure",
    ),
    Kind(
        "page-cache",
        "before",
        "test-raw.dat fits below the kernel's dirty limit: the RAW figure times copying "
        "into memory, and the disk does its work after the clock has stopped",
        "run with --sync to time the data reaching the disk",
    ),
    Kind(
        "governor",
        "before",
        "a CPU frequency governor other than performance: the clock speed may change "
        "during a run",
        "set the governor to performance, or compare only records made with the same one",
    ),
    Kind(
        "load",
        "before",
        "the 1-minute load average was over 1 at the start: other work competes for " "the machine",
        "run on a quieter machine, or compare only records made under the same load",
    ),
    Kind(
        "virtualization",
        "before",
        "running under virtualization: the host's other guests and its storage take "
        "part in the figures",
        "compare only records made on the same host, or measure on bare metal",
    ),
    Kind(
        "few-repeats",
        "before",
        f"fewer than {FEW_REPEATS} repeats: bench/compare can give no verdict",
        f"run with --repeat {FEW_REPEATS} or more",
    ),
    Kind(
        "spread",
        "after",
        f"a figure's repeats spread over more than {SPREAD_SHARE:.0%} of its median: a "
        "difference of the minimum change can hide in it",
        "run more repeats, on a quieter machine",
    ),
    Kind(
        "outlier",
        "after",
        f"one repeat lies more than {OUTLIER_SHARE:.0%} and {OUTLIER_SCORE} modified "
        "Z-scores off its figure's median",
        "look for what else ran at that time; run more repeats, on a quieter machine",
    ),
    Kind(
        "far-apart",
        "comparing",
        f"bench/compare: two records, not of one batch, measured more than "
        f"{FAR_APART_HOURS} hour apart: the machine's state (load, caches, the host's other "
        "guests, the disk's own state) may differ, and a difference be its drift alone",
        "measure the setups in one batch (bench/run.sh with several setups), or one "
        "right after the other",
    ),
    Kind(
        "one-machine-two-names",
        "comparing",
        "bench/compare: records under different machine names have one fingerprint: "
        "perhaps one machine under two names, whose records are then not compared",
        "name each machine once (bench/run.sh --machine), unless they are twins alike in "
        "every field of the fingerprint",
    ),
    Kind(
        "machine-changed",
        "comparing",
        "bench/compare: records under one machine name have different fingerprints: the "
        "machine's CPU, memory, kernel or virtualization changed between them",
        "look at the fields that differ; compare records made before and after the change "
        "as two machines",
    ),
    Kind(
        "across-machines",
        "comparing",
        "bench/compare: verdicts compare records of different machines "
        "(--across-machines): a difference may be the machines', not the setups'",
        "compare setups on one machine, and machines with the same setup",
    ),
)
# The kinds a record holds; a comparison's own are printed, never stored.
RECORDED = tuple(kind.name for kind in KINDS if kind.known in ("before", "after"))
BY_NAME = {kind.name: kind for kind in KINDS}


def warning(kind, message):
    assert kind in BY_NAME, kind
    return {"kind": kind, "message": message}


def warning_line(found):
    """A warning as it is printed, with what to do about it."""
    kind = BY_NAME.get(found["kind"])
    action = f" ({kind.action})" if kind else ""
    return f"Warning ({found['kind']}): {found['message']}{action}"


def known_before(found):
    """Whether a warning is known before measuring: printed before the table."""
    kind = BY_NAME.get(found["kind"])
    return kind is None or kind.known == "before"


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
            else "the figures say nothing of the disk"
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


def _as_in_the_table(value, figure):
    """A figure's value as the report's table prints it (memory in MiB)."""
    unit = BY_KEY[figure].unit
    return number(value, unit) + (" MiB" if unit == "KiB" else "")


def after_measuring(repeats, summary):
    """The warnings of the measured figures: repeats that spread over more than twice
    the minimum change, and a repeat more than the minimum change and 3.5 modified
    Z-scores (from the median absolute deviation) off the median. Smaller ones cannot
    change a verdict, so they are not worth a reader's time."""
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
        if high - low > SPREAD_SHARE * abs(median):
            found.append(
                warning(
                    "spread",
                    f"{figure} spreads from {text(low, figure)} to {text(high, figure)}, "
                    f"{(high - low) / abs(median):.1%} of its median {text(median, figure)} "
                    f"(over {SPREAD_SHARE:.0%})",
                )
            )
        deviation = scipy_stats.median_abs_deviation([value for _, value in values])
        for index, value in values:
            off = abs(value - median) / abs(median)
            # With no deviation at all, any repeat that far off stands out.
            score = 0.6745 * (value - median) / deviation if deviation else float("inf")
            if off > OUTLIER_SHARE and abs(score) > OUTLIER_SCORE:
                scored = f"{score:+.1f} modified Z-scores, " if deviation else ""
                found.append(
                    warning(
                        "outlier",
                        f"repeat {index}: {figure} {text(value, figure)} is {scored}"
                        f"{off:.1%} off its median {text(median, figure)}",
                    )
                )
    return found
