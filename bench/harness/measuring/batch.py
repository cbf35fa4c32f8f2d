"""A batch: several setups measured in one run, each repeat running every setup once
in an order shuffled from a seed (or, interleaved by program, each program of every
setup back to back), with progress a person can plan around."""

import itertools
import random
import secrets
import time
from dataclasses import dataclass, field
from datetime import datetime, timezone

from harness.measuring.repeats import PROGRAMS, side_order
from harness.recorded.programs import BY_NAME as PROGRAM_BY_NAME
from harness.basics.text import letter


def shuffled_orders(setups, seed):
    """The order (setup indices from 0) of each repeat in turn, made as the batch goes:
    shuffled anew for each repeat, the same for the same seed."""
    shuffler = random.Random(seed)
    while True:
        order = list(range(setups))
        shuffler.shuffle(order)
        yield order


def repeat_orders(setups, repeats, seed):
    """The orders of the first `repeats` repeats, as a batch of that seed runs them."""
    return list(itertools.islice(shuffled_orders(setups, seed), repeats))


def program_orders(setups, repeats, seed):
    """For each repeat of a batch interleaved by program, what it runs: (program, order)
    pairs, order the setup indices (from 0) in which that program runs, shuffled anew
    for each program, the same for the same seed. The programs come in a repeat's own
    order (idbench first in odd repeats, last in even ones), so that each figure's
    setups run back to back, one program apart. Made as the batch goes, as the orders
    of a batch interleaved by setup are."""
    shuffler = random.Random(seed)
    for number in range(1, repeats + 1):
        repeat = []
        for program in side_order(number, PROGRAMS):
            order = list(range(setups))
            shuffler.shuffle(order)
            repeat.append((program, order))
        yield repeat


def utc_now():
    return datetime.now(timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


def duration(seconds):
    """A span of time as a person reads it: 45 s, 12 min 5 s, 2 h 3 min."""
    seconds = round(seconds)
    if seconds < 60:
        return f"{seconds} s"
    if seconds < 3600:
        return f"{seconds // 60} min {seconds % 60} s"
    return f"{seconds // 3600} h {seconds % 3600 // 60} min"


def setup_label(index, name, sink):
    """A setup as the progress names it: its letter and name, and its sink where the
    name does not tell it (sink None: it does)."""
    return f"setup {letter(index)} ({name}{f', {sink} sink' if sink else ''})"


def progress_line(number, count, index, name, sink, elapsed, done, left, measuring, program=None):
    """A progress line: the repeat, the setup (and the program, interleaved by program),
    the time elapsed, and once a setup's repeat (or program) has been measured, the time
    left at the mean pace so far."""
    what = f", {PROGRAM_BY_NAME[program].label}" if program else ""
    line = (
        f"repeat {number} of {count}, {setup_label(index, name, sink)}{what}: "
        f"{duration(elapsed)} elapsed"
    )
    if done:
        line += f", about {duration(measuring / done * left)} left"
    return line


def new_batch_id():
    return secrets.token_hex(8)


class Progress:
    """A batch's progress, from its start (before the warm-ups): each run's line as it
    begins, and the pace of the runs measured so far, of `total` in all."""

    def __init__(self, names, repeats, total, clock, sinks=()):
        self.names, self.repeats, self.total, self.clock = names, repeats, total, clock
        # Setups of several sinks are named by their sink already.
        self.sinks_named = len(set(sinks)) > 1
        self.started = clock()
        self.measuring, self.done, self.begun = 0.0, 0, None

    def sink(self, bench):
        return None if self.sinks_named else bench.config.sink

    def warm_up(self, benches):
        """Every setup's warm-up, named as its repeats are."""
        for index, bench in enumerate(benches):
            bench.warm_up(setup_label(index, self.names[index], self.sink(bench)))

    def begin(self, bench, number, index, program=None):
        self.begun = self.clock()
        bench.say(
            progress_line(
                number,
                self.repeats,
                index,
                self.names[index],
                self.sink(bench),
                self.begun - self.started,
                self.done,
                self.total - self.done,
                self.measuring,
                program,
            )
        )

    def end(self):
        self.measuring += self.clock() - self.begun
        self.done += 1


@dataclass
class Begun:
    """What a batch has measured so far, and how it tells: its id, each setup's finished
    repeats and their places, and the callback called after every finished repeat of
    the batch with each setup's result and batch block so far. Given to run_batch with
    repeats already in, it goes on from the next one (bench/run.sh --resume)."""

    batch_id: str = field(default_factory=lambda: new_batch_id())
    measured: list = None
    placed: list = None
    checkpoint: object = None

    def ready(self, count):
        self.measured = self.measured or [[] for _ in range(count)]
        self.placed = self.placed or [[] for _ in range(count)]
        return len(self.measured[0])

    def finished(self, benches, names, seed, interleave):
        """Each setup's result and block after a finished repeat, to the callback."""
        if self.checkpoint:
            self.checkpoint(*self.so_far(benches, names, seed, interleave))

    def so_far(self, benches, names, seed, interleave):
        results = [bench.result(list(runs)) for bench, runs in zip(benches, self.measured)]
        placed = [list(entries) for entries in self.placed]
        return results, batch_blocks(self.batch_id, seed, names, interleave, placed)


def run_batch(
    benches, names, repeats, seed, clock=time.monotonic, interleave="setup", begun=None, until=None
):
    """Runs every setup's warm-up, then each repeat of every setup in its shuffled
    order (or, interleave "program", each program of every setup in its shuffled
    order), from the first repeat `begun` (a Begun) lacks; each setup's bench result
    and batch block, in the setups' order. until: asked after each whole repeat with its
    number and every setup's bench result so far, stops the batch there when it answers
    true."""
    begun = begun or Begun()
    done = begun.ready(len(benches))
    if interleave == "program":
        return run_batch_by_program(benches, names, repeats, seed, clock, begun, done, until)
    sinks = [bench.config.sink for bench in benches]
    progress = Progress(names, repeats, (repeats - done) * len(benches), clock, sinks)
    progress.warm_up(benches)
    orders = itertools.islice(
        zip(range(1, repeats + 1), shuffled_orders(len(benches), seed)), done, None
    )
    measured, placed = begun.measured, begun.placed
    for number, order in orders:
        for place, index in enumerate(order, 1):
            bench = benches[index]
            progress.begin(bench, number, index)
            placed[index].append(
                {
                    "order": [i + 1 for i in order],
                    "place": place,
                    "started": utc_now(),
                }
            )
            measured[index].append(bench.run_repeat(number, round_of(until, number)))
            bench.clear()
            progress.end()
        stop = stops(until, number, benches, measured, progress)
        begun.finished(benches, names, seed, "setup")
        if stop:
            break
    return begun.so_far(benches, names, seed, "setup")


def round_of(until, number):
    """The programs round `number` runs: those the stopping rule asks for, else all."""
    return until.programs(number) if until is not None else PROGRAMS


def stops(until, number, benches, measured, progress):
    """Whether a batch run until clear stops after repeat `number`; the progress then
    counts to the repeats it plans (until.planned: from a time budget, known now)."""
    if until is None:
        return False
    stop = until(number, [bench.result(runs) for bench, runs in zip(benches, measured)])
    progress.total = progress.total // progress.repeats * until.planned
    progress.repeats = until.planned
    return stop


def batch_blocks(batch_id, seed, names, interleave, placed):
    """Each setup's batch block, from what its repeats were placed where and when."""
    return [
        {
            "id": batch_id,
            "seed": seed,
            "setups": list(names),
            "setup": index + 1,
            "interleave": interleave,
            "repeats": placed[index],
        }
        for index in range(len(names))
    ]


def run_batch_by_program(benches, names, repeats, seed, clock, begun, done, until=None):
    """run_batch interleaved by program: within a repeat, each program of every setup
    back to back, each setup's files cleared after each of its programs, so that at
    most one setup's files exist at once, as when interleaved by setup. A setup's
    batch entry for a repeat has its first program's order, place and start, and
    every program's."""
    left = (repeats - done) * len(benches) * len(PROGRAMS)
    progress = Progress(names, repeats, left, clock, [bench.config.sink for bench in benches])
    progress.warm_up(benches)
    measured, placed = begun.measured, begun.placed
    orders = enumerate(program_orders(len(benches), repeats, seed), 1)
    for number, repeat in itertools.islice(orders, done, None):
        parts = [[] for _ in benches]
        programs = [[] for _ in benches]
        asked = round_of(until, number)
        for program, order in (entry for entry in repeat if entry[0] in asked):
            for place, index in enumerate(order, 1):
                bench = benches[index]
                progress.begin(bench, number, index, program)
                programs[index].append(
                    {
                        "program": program,
                        "order": [i + 1 for i in order],
                        "place": place,
                        "started": utc_now(),
                    }
                )
                parts[index].append(bench.measure_program(program))
                bench.clear()
                progress.end()
        for index, bench in enumerate(benches):
            first = programs[index][0]
            placed[index].append(
                {
                    "order": first["order"],
                    "place": first["place"],
                    "started": first["started"],
                    "programs": programs[index],
                }
            )
            measured[index].append(bench.repeat_of(number, parts[index]))
        stop = stops(until, number, benches, measured, progress)
        begun.finished(benches, names, seed, "program")
        if stop:
            break
    return begun.so_far(benches, names, seed, "program")
