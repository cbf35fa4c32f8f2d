"""Measuring a setup: its repeats made of the programs its runner runs
(harness.measuring.runner), in the order the record keeps: idbench's side and the
limits' alternating by repeat, or one program at a time for a batch interleaved by
program. Progress goes to the callback the caller gives; nothing here prints."""

import dataclasses
from dataclasses import dataclass
from pathlib import Path
from typing import Protocol, runtime_checkable

from harness import BenchError
from harness.recorded.counters.samples import add_counters, empty_counters
from harness.recorded.figures.table import DURABLE, MEASURED
from harness.measuring.durable import durable_block
from harness.measuring.runner import ProgramRunner, merged
from harness.recorded.programs import IDBENCH, LIMITS
from harness.recorded.programs import PROGRAMS as PROGRAM_TABLE
from harness.recorded.programs import ALONE_ORDER, COUNTED_RUNS, PRODUCER, WALL_RUNS
from harness.recorded.programs import not_run_reason, ran_side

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
    limits: str = None  # run until clear, the rule of the rounds that run the limits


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

    def lane(self, pair):
        ...


class Bench:
    """A setup's bench: its repeats of the programs its runner runs, each repeat's write
    calls and counters kept, and its log."""

    def __init__(self, config, progress=None):
        self.progress = progress
        self.log = []
        self.runner = ProgramRunner(config, self.say, self._ran)
        self.calls_now, self.counters_now = {}, empty_counters(*HELD)  # the repeat being made's
        self.repeat_calls = []  # each repeat's own
        self.lanes = []  # its benches of other pairs at once

    @property
    def config(self):
        """The setup's config, its CPUs those its programs are pinned to now."""
        return self.runner.config

    def say(self, line):
        self.log.append(line)
        if self.progress:
            self.progress(line)

    def _ran(self, run, side):
        """A program run's write calls kept for its side (idbench's or the limits'), its
        counters for the repeat."""
        self.calls_now.setdefault(side, {}).update(run.write_calls)
        add_counters(self.counters_now, run.counters)

    def pin(self, cpus, tag=""):
        self.runner.pin(cpus, tag)

    def lead_in_of(self, program):
        self.runner.lead_in_of(program)

    def measure_program(self, program):
        return self.runner.measure_program(program)

    def warm_up(self, setup=None):
        self.runner.warm_up(setup)

    def run_repeat(self, number, programs=PROGRAMS):
        """Repeat `number` (from 1) of the programs (round_programs): idbench and its
        limits in an order that alternates from one repeat to the next, so that neither
        side always runs first on a disk still busy with what came before."""
        sides = (
            (IDBENCH.name, self.runner.measure_idbench),
            (LIMITS[0].name, self.runner.measure_limits),
        )
        parts = [measure for first, measure in sides if first in programs]
        return self.repeat_of(
            number, [measure_part() for measure_part in side_order(number, parts)]
        )

    def repeat_of(self, number, parts):
        """Repeat `number` made of its programs' (figures, wall clock) parts; its write
        calls kept as its own."""
        self.repeat_calls.append(self.calls_now)
        made = repeat_of(number, parts, self.config, self.config.limits)
        repeat = dict(made, counters=self.counters_now)
        self.calls_now, self.counters_now = {}, empty_counters(*HELD)
        return repeat

    def clear(self):
        self.runner.sink.clear()

    def result(self, repeats):
        """The bench's result: the repeats, the write calls and the log."""
        return {
            "repeats": repeats,
            "write_calls": agreed_write_calls(self.repeat_calls),
            "log": self.log,
        }

    def stop_child(self):
        """Ends what is still running: idbench itself as well as its launcher, and its
        other pairs'."""
        self.runner.children.stop_all()
        for lane in self.lanes:
            lane.stop_child()

    def lane(self, pair):
        """The setup's bench for pair `pair` (from 2) of rounds that run several at once:
        its own files (a folder of the setup's work directory) and children; its log, and
        its repeats' write calls, which must agree with the others', the setup's."""
        work = self.config.work / f"pair-{pair}"
        work.mkdir(exist_ok=True)
        made = Bench(dataclasses.replace(self.config, work=work), self.progress)
        made.log, made.repeat_calls = self.log, self.repeat_calls
        self.lanes.append(made)  # stopped with this one
        return made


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


def side_order(number, parts):
    """parts (idbench's side first) in the order repeat `number` runs them: idbench
    first in odd repeats, the limits first in even ones."""
    return list(parts) if number % 2 else [*parts[1:], parts[0]]


def repeat_of(number, parts, config=None, limits=None):
    """A repeat's entry of the record from its programs' (figures, wall clock) parts; a
    program not run (idbench alone, or the limits alone) leaves its figures null, and
    absent says why, under the limits rule of a batch run until clear (limits, as
    not_run_reason takes it), and config, the setup's, why it has no durable points."""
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
    reason = not_run_reason(limits, absent) if absent else None
    repeat["durable"] = durable_block(figures, absent, config, reason)
    order = "idbench first" if number % 2 else "limits first"
    repeat["order"] = ALONE_ORDER[ran_side(absent)] if absent else order
    repeat["wall_ms"] = {run: wall.get(run) for run in WALL_RUNS}
    repeat["counters"] = None  # a bench's own repeats have theirs (Bench.repeat_of)
    if absent:
        repeat["absent"] = {"programs": absent, "reason": reason}
    return repeat
