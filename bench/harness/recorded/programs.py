"""The one table of the programs a repeat runs: idbench and the three limits of
write_limits. For each its name (also its key in a repeat's wall_ms and in a batch's
program order), its label, how write_limits is told to run it, the files it writes,
the figures it produces and which of its runs' write calls the record keeps. The
measuring, the record's wall-clock cross-checks and the batch take them from here; the
views of the figures (the report's rows, the charts' panels) are in harness.shown.views.

Adding a program: an entry here (its figures in harness.recorded.figures.table first), its
producer in harness.measuring.repeats, and what a new record version needs (see
docs/developing.md)."""

from dataclasses import dataclass
from typing import Optional

from harness.recorded.figures.table import BY_KEY, DURABLE


@dataclass(frozen=True)
class Program:
    name: str
    label: str
    argument: Optional[str]  # write_limits' argument; None: idbench itself
    outputs: tuple  # the files it writes, in the order it writes them
    times: tuple  # its own timed figures, in the order it prints them
    syncs: tuple = ()  # with --sync: the fsync of each of its outputs, in that order
    memory: Optional[str] = None  # its own peak resident memory
    write_calls: tuple = ()  # which runs' write calls the record keeps: "raw", "id"

    @property
    def counted_runs(self):
        """Its runs whose counters the record keeps: idbench's two, a limit's one."""
        return self.write_calls if self.argument is None else (self.name,)

    @property
    def figures(self):
        """Every figure it produces."""
        return self.times + self.syncs + ((self.memory,) if self.memory else ())


PROGRAMS = (
    Program(
        "idbench",
        "idbench",
        None,
        ("test-raw.dat", "test-id.dat"),
        ("raw_ms", "id_ms"),
        syncs=("raw_sync_ms", "id_sync_ms"),
        memory="peak_rss_kib",
        write_calls=("raw", "id"),
    ),
    Program(
        "raw_limit",
        "RAW limit",
        "raw",
        ("limit-raw.dat",),
        ("raw_limit_ms",),
        syncs=("raw_limit_sync_ms",),
        write_calls=("raw",),
    ),
    Program(
        "id_write_limit",
        "ID write limit",
        "id-write",
        ("limit-id-write.dat",),
        ("id_write_limit_ms",),
        write_calls=("id",),
    ),
    Program(
        "id_lookup_limit",
        "ID lookup limit",
        "id-lookup",
        ("limit-id-lookup.dat",),
        ("id_lookup_limit_ms",),
    ),
)
BY_NAME = {program.name: program for program in PROGRAMS}
IDBENCH, RAW_LIMIT, ID_WRITE_LIMIT, ID_LOOKUP_LIMIT = PROGRAMS
LIMITS = PROGRAMS[1:]
# Opt-in (--durable), so not a program of every repeat: it runs right after the ID lookup
# limit, on the limits' side, its points for a fixed time each; the harness times no
# wall clock or counters around it.
DURABLE_LIMIT = Program(
    "durable_limit", "durable limits", "durable", ("limit-durable.dat",), DURABLE
)
# Every file a repeat writes, in the order its programs write them.
OUTPUTS = tuple(name for program in PROGRAMS + (DURABLE_LIMIT,) for name in program.outputs)
# The programs each figure's value comes from, a derived figure's from its parts'.
PRODUCER = {key: program for program in PROGRAMS + (DURABLE_LIMIT,) for key in program.figures}
# Every run whose counters a repeat keeps, idbench's first.
COUNTED_RUNS = tuple(run for program in PROGRAMS for run in program.counted_runs)
# Each counted run's own time figure, its wall time.
RUN_TIME = {
    run: time for program in PROGRAMS for run, time in zip(program.counted_runs, program.times)
}
# The counted runs whose first sample the harness takes while the program runs: idbench's
# RAW run, sampled on its last string. The ID run's is taken while idbench waits at the
# pause, and the limits count themselves.
SAMPLED_RUNNING = ("raw",)
# Each counted run in words.
RUN_LABEL = {
    run: f"{program.label}'s {run.upper()} run"
    if program.argument is None
    else f"the {program.label}"
    for program in PROGRAMS
    for run in program.counted_runs
}
# Why a round of a batch run until clear ran idbench alone, in its repeat's entry.
LIMITS_AT_THE_LOOKS = (
    "not run in this round: with --until-clear the limits run in the first round and at "
    "the looks (--limits looks), as the verdict the looks test is the ID run's"
)
# Why a round of a batch run until clear left a side out, in its repeats' absent entry: by
# the rule of the rounds that run the limits (harness.basics.sequential.LIMITS_RULES) and
# the side it ran (idbench's, or the limits' alone), with the repeat's order then.
NOT_RUN = {
    ("looks", "idbench"): LIMITS_AT_THE_LOOKS,
    ("once", "idbench"): (
        "not run in this round: with --until-clear the limits run once, in a round of their "
        "own after idbench's (--limits once), as the verdict the looks test is the ID run's"
    ),
    ("once", "limits"): (
        "not run in this round: with --until-clear (--limits once) idbench's rounds were over "
        "(the ID run's verdict clear, or its budget of repeats or time spent); this round ran "
        "the limits alone, for the record's other figures"
    ),
}
ALONE_ORDER = {"idbench": "idbench alone", "limits": "limits alone"}


def ran_side(absent):
    """The side a repeat that left out the programs `absent` ran: idbench's or the limits'."""
    return "limits" if IDBENCH.name in absent else "idbench"


def ran_limits_alone(repeat):
    """Whether a repeat ran the limits without idbench (--limits once's last round)."""
    return IDBENCH.name in (repeat.get("absent") or {}).get("programs", ())


def ran_limits(repeat):
    """Whether a repeat ran the limits (not a round of idbench alone)."""
    absent = (repeat.get("absent") or {}).get("programs", ())
    return not any(limit.name in absent for limit in LIMITS)


def not_run_reason(rule, absent):
    """Why a repeat of a batch under the limits rule (None: one made before the choice,
    "looks") left out the programs `absent`."""
    return NOT_RUN[(rule or "looks", ran_side(absent))]


def round_programs(limits, idbench=True):
    """The programs a round runs, by name: every one, idbench alone when the limits are
    not asked for in it, or the limits alone when idbench is not."""
    return tuple(program.name for program in PROGRAMS if (limits if program.argument else idbench))


# A program's own timed figures, against the harness's clock around it.
WALL_RUNS = {program.name: program.times for program in PROGRAMS}

assert all(key in BY_KEY for key in PRODUCER), "a program's figure is not in the table"
