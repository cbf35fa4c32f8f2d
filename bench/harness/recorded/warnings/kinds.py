"""The one table of warning kinds: for each whether it is known before measuring (and
printed before the table), during the run, only after, or only when comparing records;
what it means, what to do about it, and the template of its message, which the place
that raises it fills with values alone. The checks that raise them are in
harness.recorded.warnings.checks and .busier_cpu, harness.shown.comparison.printed,
harness.worked_out.unlike and harness.worked_out.machines; the kinds that say records
differ in a condition are made from the table of conditions (harness.recorded.conditions)."""

from dataclasses import dataclass

from harness.basics.stats import FEW_REPEATS, SEPARATE_DRIFT
from harness.recorded.conditions import CONDITIONS

OUTLIER_SCORE = 3.5
# A spread or an outlier matters when it could move a median by the minimum change
# a verdict on two records needs (by default the unpaired one: a record's repeats are
# compared as a sample): a repeat that far off its median, or repeats that far apart.
OUTLIER_SHARE = SEPARATE_DRIFT
SPREAD_SHARE = 2 * SEPARATE_DRIFT
# Records measured further apart than this, not in one batch, may differ by the
# machine's own drift alone. The minimum change was measured on records made one after
# another (no gap), and a batch of two setups and 5 repeats takes 17 to 40 minutes
# here: an hour is beyond anything measured together. The same binary measured 3.6
# hours apart (docs/bench-null.json, docs/batch-aa-1.json) ran its ID run 2.2 times
# as fast, with only the machine's state changed.
FAR_APART_HOURS = 1
# A run that waited for a CPU longer than this share of its wall time was measured on a
# busy CPU (see docs/bench/counters.md for the measurements behind it).
CONTENTION_SHARE = 0.02
# Other work that kept the run's CPUs busy more than this share of their time during the
# run competed with it (for the CPUs, their caches and the memory bus), though the run
# itself may not have waited for a CPU (contention). A quiet machine's CPUs are busy
# under 1 % of the time (this one idle: 0-1 % each over 5 s).
LOAD_SHARE = 0.1
# A duet's pair is of runs at the same time only if they overlapped for nearly all of
# the shorter one: a run whose last twentieth ran alone met other conditions there.
DUET_OVERLAP = 0.95
# Two runs of a duet round whose waits for a CPU differ by more than a busy CPU's share
# of the shorter run (contention's): the load fell on one side's CPU.
UNEVEN_WAIT_SHARE = CONTENTION_SHARE
# A duet CPU whose runs waited, over the batch, a share of their wall time more than this
# above the other CPUs' median had a load of its own. Over batches here two CPUs under one
# planted load were 3.5 and 3.9 points apart (docs/aa-duet-both-*, aa-disk-duet-both-*),
# a loaded beside an idle one 22 (aa-duet-one-*: 22.1 % and 0.0 %); quiet CPUs wait under
# 0.1 % (aa-duet-quiet-*). It is also the least share named: quiet CPUs never are.
BUSIER_CPU_GAP = 0.05
_DIFFERS = "the {label} differs ({shown}): the figures measure different things"


@dataclass(frozen=True)
class Kind:
    name: str
    # "before" measuring, "during" the run, "after" (of the measured figures), when the
    # run "stopped", or only "comparing"
    known: str
    means: str
    action: str
    message: str  # its message, with {names} for the values its raiser gives
    recorded: bool = True  # False: only an upgraded record holds it


def _differs(name, label, action):
    return Kind(
        name,
        "comparing",
        f"bench/compare: the records' {label} differs: the figures measure different things",
        action,
        _DIFFERS.replace("{label}", label),
    )


KINDS = (
    Kind(
        "memory-fs",
        "before",
        "DIR is on a file system in memory (tmpfs, ramfs): the disk sink measures memory",
        "give a DIR on the disk you mean to measure",
        "{path} is on {type}: its files live in memory, so the disk sink measures memory, "
        "not a disk",
    ),
    Kind(
        "page-cache",
        "before",
        "test-raw.dat fits below the kernel's dirty limit: the RAW figure times copying "
        "into memory, and the disk does its work after the clock has stopped",
        "run with --sync to time the data reaching the disk",
        "test-raw.dat ({raw_gb:.1f} GB) fits below the kernel's dirty limit ({limit_gb:.1f} "
        "GB), so the RAW figure times copying into memory, and the disk does its work after "
        "the clock has stopped: {advice}",
    ),
    Kind(
        "governor",
        "before",
        "a CPU frequency governor other than performance: the clock speed may change "
        "during a run",
        "set the governor to performance, or compare only records made with the same one",
        "CPU frequency scaling governor {governors}, not performance: the clock speed may "
        "change during a run",
    ),
    Kind(
        "load",
        "during",
        f"other work kept the CPUs the run was allowed busy more than {LOAD_SHARE:.0%} of "
        "their time during the run (from /proc/stat, less the run's own): it competed "
        "with the run",
        "run on a quieter machine, or compare only records made under the same load",
        "other work kept the run's CPUs ({cpus}) busy {share:.1%} of their time during "
        "the run (over {limit:.0%}): it competed with the run",
    ),
    Kind(
        "virtualization",
        "before",
        "running under virtualization: the host's other guests and its storage take "
        "part in the figures",
        "compare only records made on the same host, or measure on bare metal",
        "running under virtualization ({virtualization}): the host's other guests and its "
        "storage take part in the figures",
    ),
    Kind(
        "few-repeats",
        "before",
        f"fewer than {FEW_REPEATS} repeats: bench/compare can give no verdict",
        f"run with --repeat {FEW_REPEATS} or more",
        "{repeats} repeat{plural}: a comparison needs at least {needed} on each side for a "
        "verdict",
    ),
    Kind(
        "unclassified",
        "before",
        "a warning of a version 1 record, made before warnings had kinds",
        "see its message: a record made now gives each warning its kind",
        "{message}",
        recorded=False,
    ),
    Kind(
        "incomplete",
        "stopped",
        "the run stopped before its last repeat (interrupted, terminated, hung up, a repeat "
        "failed, or killed): the record holds the repeats that finished",
        "bench/run.sh --resume RECORD measures the repeats left, with the same seed and setups",
        "{done} of {repeats} repeats measured: {why}",
    ),
    Kind(
        "spread",
        "after",
        f"a figure's repeats spread over more than {SPREAD_SHARE:.0%} of its median (twice "
        "the minimum change in use): a difference of the minimum change can hide in it",
        "run more repeats, on a quieter machine",
        "{figure} spreads from {low} to {high}, {share:.1%} of its median {median} "
        "(over {limit:.0%})",
    ),
    Kind(
        "outlier",
        "after",
        f"one repeat lies more than {OUTLIER_SHARE:.0%} (the minimum change in use) and "
        f"{OUTLIER_SCORE} modified Z-scores off its figure's median",
        "look for what else ran at that time; run more repeats, on a quieter machine",
        "repeat {repeat}: {figure} {value} is {scored}{off:.1%} off its median {median}",
    ),
    Kind(
        "contention",
        "after",
        f"a run waited for a CPU (run-queue delay) more than {CONTENTION_SHARE:.0%} of its "
        "wall time: its figure was taken on a busy CPU",
        "run where its CPUs are quiet (bench/run.sh --cpus on CPUs nothing else uses), or "
        "compare only records made under the same load",
        "repeat {repeat}: {run} waited for a CPU {wait_ms:.0f} ms of its {wall_ms:.0f} "
        "ms, {share:.1%} (over {limit:.0%}): it was taken on a busy CPU",
    ),
    Kind(
        "duet-apart",
        "during",
        f"in a duet, a round's runs of one program overlapped for less than "
        f"{DUET_OVERLAP:.0%} of the shorter one: its pair is not of runs at the same time",
        "look for what delayed one setup's start (a slow disk, a busy harness); the "
        "round is kept in the verdict",
        "repeat {repeat}: the runs of {program} overlapped for {share:.1%} of the shorter "
        "one (under {limit:.0%}): they did not run at the same time",
    ),
    Kind(
        "duet-uneven-wait",
        "during",
        "in a duet, one setup's run waited for a CPU (run-queue delay) longer than "
        f"another's by more than {UNEVEN_WAIT_SHARE:.0%} of the shorter run: the load "
        "fell on one CPU, not on both alike",
        "pin the duet to CPUs nothing else uses (--cpus), or run it by setup; the round is "
        "kept in the verdict",
        "repeat {repeat}: {run} waited for a CPU {high_ms:.0f} ms in {high} (CPU {high_cpu}) "
        "and {low_ms:.0f} ms in {low} (CPU {low_cpu}), {gap:.1%} of the shorter run apart "
        "(over {limit:.0%}): the load fell on one CPU",
    ),
    Kind(
        "duet-busier-cpu",
        "during",
        "in a duet, the runs pinned to one CPU waited for a CPU (run-queue delay), over the "
        f"batch, a share of their wall time more than {BUSIER_CPU_GAP * 100:.0f} percentage "
        "points above the other CPUs' median: that CPU carried a load of its own (another "
        "tenant, interrupts)",
        "leave that CPU out of --cpus, or find what else runs on it; the rotation gives "
        "every setup its turns on it, so the rounds are kept in the verdict",
        "CPU {cpu}: its runs waited for a CPU {share:.1%} of their wall time over the "
        "batch, the other CPUs' median {median:.1%}: {points:.1f} percentage points above "
        "it (over {limit_points:g}), a load of its own fell on it",
    ),
    Kind(
        "shared-device",
        "before",
        "in a duet on the disk sink, setups work on one device at the same time: each "
        "one's writes compete with the other's",
        "give each setup a DIR on a disk of its own, or run the batch by setup",
        "setups {shown} work on one device ({device}) at the same time: each one's writes "
        "compete with the other's for it",
    ),
    Kind(
        "far-apart",
        "comparing",
        f"bench/compare: two records, not of one batch, measured more than "
        f"{FAR_APART_HOURS} hour apart: the machine's state (load, caches, the host's other "
        "guests, the disk's own state) may differ, and a difference be its drift alone",
        "measure the setups in one batch (bench/run.sh with several setups), or one "
        "right after the other",
        "{base} and {other} were measured {hours:.1f} hours apart ({base} from {base_date}, "
        "{other} from {other_date}): the machine's state may differ, so a difference may "
        "be its drift, not a change",
    ),
    Kind(
        "one-machine-two-names",
        "comparing",
        "bench/compare: records under different machine names have one fingerprint: "
        "perhaps one machine under two names, whose records are then not compared",
        "name each machine once (bench/run.sh --machine), unless they are twins alike in "
        "every field of the fingerprint",
        "{shown} have one fingerprint, {fingerprint}: perhaps one machine under {count} names",
    ),
    Kind(
        "machine-changed",
        "comparing",
        "bench/compare: records under one machine name have different fingerprints: the "
        "machine's CPU, memory, kernel or virtualization changed between them",
        "look at the fields that differ; compare records made before and after the change "
        "as two machines",
        "{name} has {count} fingerprints, {shown}: the machine changed between them",
    ),
    Kind(
        "across-machines",
        "comparing",
        "bench/compare: verdicts compare records of different machines "
        "(--across-machines): a difference may be the machines', not the setups'",
        "compare setups on one machine, and machines with the same setup",
        "verdicts compare records of {count} machines, {shown}: a difference may be the "
        "machines', not the setups'",
    ),
    Kind(
        "same-record",
        "comparing",
        "bench/compare: two of the records are one record (the same content, by its "
        "SHA-256): a record compared with itself is alike by construction",
        "compare records of different runs; check the files named",
        "{shown} are the same record (the SHA-256 of their content, keys sorted, is "
        "{digest}): a record compared with itself is alike by construction, whatever it "
        "measured",
    ),
    *(_differs(c.kind, c.label, c.action) for c in CONDITIONS),
)
BY_NAME = {kind.name: kind for kind in KINDS}
# The kinds a record holds; a comparison's own are printed, never stored.
RECORDED = tuple(
    kind.name
    for kind in KINDS
    if kind.known in ("before", "during", "after", "stopped") and kind.recorded
)


def warning(kind, **values):
    """A warning of `kind`, its message the kind's template filled with values."""
    return {"kind": kind, "message": BY_NAME[kind].message.format(**values)}


def warning_line(found):
    """A warning as it is printed, with what to do about it."""
    kind = BY_NAME.get(found["kind"])
    action = f" ({kind.action})" if kind else ""
    return f"Warning ({found['kind']}): {found['message']}{action}"


def known_before(found):
    """Whether a warning is known before measuring, or of a run that stopped: printed
    before the table."""
    kind = BY_NAME.get(found["kind"])
    return kind is None or kind.known in ("before", "stopped")


def kept_as_recorded(found):
    """Whether a warning stays as recorded when the measured figures' are worked out
    anew from the repeats: every one but theirs."""
    kind = BY_NAME.get(found["kind"])
    return kind is None or kind.known != "after"
