"""Measuring a setup: its repeats made of program runs (harness.measuring.program_runs) in
the sink (harness.measuring.sink), the children started and stopped through
harness.measuring.launching, in the order the record keeps: idbench's side and the
limits' alternating by repeat, or one program at a time for a batch interleaved by
program. Progress goes to the callback the caller gives; nothing here prints."""

from dataclasses import dataclass
from pathlib import Path
from typing import Protocol, runtime_checkable

from harness import BenchError
from harness.recorded.counters.samples import add_counters, empty_counters
from harness.recorded.figures.table import DURABLE, MEASURED
from harness.measuring.launching import Children
from harness.measuring.launching import Pinned
from harness.measuring.durable import durable_after, durable_block
from harness.measuring.program_runs import run_idbench, run_limit
from harness.recorded.programs import ID_LOOKUP_LIMIT, ID_WRITE_LIMIT, IDBENCH, RAW_LIMIT
from harness.recorded.programs import PROGRAMS as PROGRAM_TABLE
from harness.recorded.programs import COUNTED_RUNS, LIMITS_AT_THE_LOOKS, PRODUCER, WALL_RUNS
from harness.measuring.sink import Sink

# The programs of a repeat by name, idbench's side first, in the order the limits run.
PROGRAMS = tuple(program.name for program in PROGRAM_TABLE)
HELD = (COUNTED_RUNS, PROGRAMS)  # the runs and processes a repeat's counters hold


@dataclass(frozen=True)
class BenchConfig:
    """What a bench run needs: where and how to measure, and the programs."""

    sink: str  # "disk" or "null"
    sync: bool
    work: Path
    idbench: Path = None
    write_limits: Path = None
    sizes: dict = None  # raw_bytes and id_bytes, from write_limits --sizes
    cpus: tuple = None  # the CPUs idbench and the limits are pinned to; None: any
    durable_seconds: float = None  # each durable point's time; None: not measured


@runtime_checkable
class BenchInterface(Protocol):
    """What a batch asks of a setup's bench; the tests' fake bench declares the same."""

    config: BenchConfig
    log: list

    def say(self, line):
        ...

    def warm_up(self, setup=None):
        ...

    def pin(self, cpus, tag=""):
        ...

    def run_repeat(self, number, programs=PROGRAMS):
        ...

    def lead_in_of(self, program):
        ...

    def measure_program(self, program):
        ...

    def repeat_of(self, number, parts):
        ...

    def clear(self):
        ...

    def result(self, repeats):
        ...

    def stop_child(self):
        ...


class LeadIn:
    """An ID limit's lead-in: in its place, or in a duet before the setups start together."""

    led_in = False  # the next ID limit's lead-in run already (lead_in_of)

    def lead_in(self):
        """On the disk sink, an ID limit starts right after a RAW-sized write, as
        idbench's ID run does: a RAW limit whose figure is not counted."""
        if self.config.sink == "disk":
            self.sink.prepare("raw")
            run_limit(self.config, self.sink, self.children, RAW_LIMIT)

    def lead_in_of(self, program):
        """What a duet's program needs before it starts with the other setups': an ID
        limit's lead-in, so that their measured runs, not a lead-in, run at once."""
        if program in (ID_WRITE_LIMIT.name, ID_LOOKUP_LIMIT.name):
            self.lead_in()
            self.led_in = True


class Bench(Pinned, LeadIn):
    """A setup's bench: its sink, its children, its repeats and their write calls."""

    def __init__(self, config, progress=None):
        self.config = config
        self.progress = progress
        self.log = []
        self.sink = Sink(config.sink, config.sync, config.work)
        self.children = Children()
        self.calls_now, self.counters_now = {}, empty_counters(*HELD)  # the repeat being made's
        self.repeat_calls = []  # each repeat's own

    def say(self, line):
        self.log.append(line)
        if self.progress:
            self.progress(line)

    def timed_sync(self, name):
        return self.sink.timed_sync(name)

    def _ran(self, run, line, side):
        """A program run's (figures, wall clock); its write calls kept for its side
        (idbench's or the limits'), its counters for the repeat."""
        self.calls_now.setdefault(side, {}).update(run.write_calls)
        add_counters(self.counters_now, run.counters)
        self.say(f"  {self.tag}{line}")
        return run.figures, run.wall

    def measure_idbench(self):
        self.sink.prepare("raw")
        run = run_idbench(self.config, self.sink, self.children)
        raw_ms, id_ms = (run.figures[key] for key in IDBENCH.times)
        syncs = [run.figures[key] for key in IDBENCH.syncs]
        synced = f"; syncs {syncs[0]} ms and {syncs[1]} ms" if self.config.sync else ""
        return self._ran(run, f"idbench: RAW {raw_ms} ms, ID {id_ms} ms{synced}", IDBENCH.name)

    def measure_limit(self, limit):
        run = run_limit(self.config, self.sink, self.children, limit)
        sync = [run.figures[key] for key in limit.syncs]
        synced = f"; sync {sync[0]} ms" if self.config.sync and sync else ""
        line = f"{limit.label}: {run.figures[limit.times[0]]} ms{synced}"
        return self._ran(run, line, "limits")

    def measure_raw_limit(self):
        self.sink.prepare("raw")
        return self.measure_limit(RAW_LIMIT)

    def measure_id_limit(self, limit, after_raw_limit=False):
        """An ID limit; no lead-in right after this bench's RAW limit, or led in already."""
        if not (after_raw_limit or self.led_in):
            self.lead_in()
        self.led_in = False
        self.sink.prepare("id")
        return durable_after(limit, self.measure_limit(limit), self)

    def measure_limits(self):
        parts = [
            self.measure_raw_limit(),
            self.measure_id_limit(ID_WRITE_LIMIT, after_raw_limit=True),
            self.measure_id_limit(ID_LOOKUP_LIMIT),
        ]
        return merged(parts)

    def measure_program(self, program):
        """One program of a repeat interleaved by program (see PROGRAMS), on its own:
        each ID limit with its own lead-in, so that it starts as it would after the RAW
        limit of its own bench, whatever ran just before."""
        measures = {
            IDBENCH.name: self.measure_idbench,
            RAW_LIMIT.name: self.measure_raw_limit,
            ID_WRITE_LIMIT.name: lambda: self.measure_id_limit(ID_WRITE_LIMIT),
            ID_LOOKUP_LIMIT.name: lambda: self.measure_id_limit(ID_LOOKUP_LIMIT),
        }
        return measures[program]()

    def warm_up(self, setup=None):
        """The first large write after a pause is much slower on some disks, whoever
        makes it; one RAW limit run, discarded, takes that cost before anything counts.
        setup names it in the progress, as the repeats' lines do."""
        self.say(f"warm-up, {setup or f'{self.config.sink} sink'}...")
        self.sink.prepare("raw")
        run_limit(self.config, self.sink, self.children, RAW_LIMIT, synced=False)

    def run_repeat(self, number, programs=PROGRAMS):
        """Repeat `number` (from 1) of the programs (round_programs): idbench and its
        limits in an order that alternates from one repeat to the next, so that neither
        side always runs first on a disk still busy with what came before."""
        parts = [self.measure_idbench, self.measure_limits][: 2 if programs == PROGRAMS else 1]
        return self.repeat_of(
            number, [measure_part() for measure_part in side_order(number, parts)]
        )

    def repeat_of(self, number, parts):
        """Repeat `number` made of its programs' (figures, wall clock) parts; its write
        calls kept as its own."""
        self.repeat_calls.append(self.calls_now)
        repeat = dict(repeat_of(number, parts, self.config), counters=self.counters_now)
        self.calls_now, self.counters_now = {}, empty_counters(*HELD)
        return repeat

    def clear(self):
        self.sink.clear()

    def result(self, repeats):
        """The bench's result: the repeats, the write calls and the log."""
        return {
            "repeats": repeats,
            "write_calls": agreed_write_calls(self.repeat_calls),
            "log": self.log,
        }

    def stop_child(self):
        """Ends what is still running: idbench itself as well as its launcher."""
        self.children.stop_all()


def agreed_write_calls(repeat_calls):
    """The record's write calls, from each repeat's own: idbench's into each file and
    the limits'. Counts that differ from one repeat to another fail the run
    (BenchError) rather than warn: they are the binary's and the file system's, the
    same in every repeat, so a difference means the counting itself went wrong, and
    the record, which holds one count per file, could not say which is right."""
    idbench = [calls.get(IDBENCH.name, {}) for calls in repeat_calls]
    limits = [calls.get("limits", {}) for calls in repeat_calls]
    names = dict(zip(IDBENCH.write_calls, IDBENCH.outputs))
    agreed = {
        run: _agreed(f"idbench's write calls into {names[run]}", idbench, run) for run in names
    }
    agreed["limits"] = {
        limit_run: _agreed(f"the {limit.label}'s write calls", limits, limit_run)
        for limit in PROGRAM_TABLE[1:]
        for limit_run in limit.write_calls
    }
    return agreed


def _agreed(what, repeat_calls, run):
    counts = [
        (n, calls[run]) for n, calls in enumerate(repeat_calls, 1) if calls.get(run) is not None
    ]
    if len({count for _, count in counts}) > 1:
        shown = ", ".join(f"{count} in repeat {n}" for n, count in counts)
        raise BenchError(
            f"{what} differ from one repeat to another ({shown}): the count is unsound"
        )
    return counts[0][1] if counts else None


def merged(parts):
    figures, wall = {}, {}
    for part_figures, part_wall in parts:
        figures.update(part_figures)
        wall.update(part_wall)
    return figures, wall


def side_order(number, parts):
    """parts (idbench's side first) in the order repeat `number` runs them: idbench
    first in odd repeats, the limits first in even ones."""
    return list(parts) if number % 2 else [*parts[1:], parts[0]]


def repeat_of(number, parts, config=None):
    """A repeat's entry of the record from its programs' (figures, wall clock) parts; a
    program not run (idbench alone) leaves its figures null, and absent says why (and
    config, the setup's, why it has no durable points)."""
    figures, wall = merged(parts)
    absent = [name for name in PROGRAMS if name not in wall]
    repeat = {
        key: None
        if PRODUCER[key].name in absent
        else figures.get(key)
        if key in DURABLE
        else figures[key]
        for key in MEASURED
    }
    repeat["durable"] = durable_block(figures, absent, config)
    order = "idbench first" if number % 2 else "limits first"
    repeat["order"] = "idbench alone" if absent else order
    repeat["wall_ms"] = {run: wall.get(run) for run in WALL_RUNS}
    repeat["counters"] = None  # a bench's own repeats have theirs (Bench.repeat_of)
    if absent:
        repeat["absent"] = {"programs": absent, "reason": LIMITS_AT_THE_LOOKS}
    return repeat
