"""A batch: several setups measured in one run, each repeat running every setup once
in an order shuffled from a seed (or, interleaved by program, each program of every
setup back to back), with progress a person can plan around."""

import itertools
import random
import secrets
import time
from dataclasses import dataclass, field
from datetime import datetime, timezone

from harness.measuring.progress import Progress, round_of, setup_runs
from harness.measuring.repeats import PROGRAMS, side_order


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


def new_batch_id():
    return secrets.token_hex(8)


@dataclass
class Begun:
    """What a batch has measured so far, and how it tells: its id, each setup's finished
    repeats and their places, the repeats of the round in progress that some setups have
    finished (unpaired: (repeat, place) or None for each setup, kept apart from the
    repeats so that those stay in whole pairs), and the callback called after every
    finished repeat with each setup's result and batch block so far. Given to run_batch
    with repeats already in, it goes on from the next one (bench/run.sh --resume), the
    unpaired repeats' setups left out of the round they finished."""

    batch_id: str = field(default_factory=lambda: new_batch_id())
    measured: list = None
    placed: list = None
    checkpoint: object = None
    unpaired: list = None

    def ready(self, count):
        self.measured = self.measured or [[] for _ in range(count)]
        self.placed = self.placed or [[] for _ in range(count)]
        self.unpaired = self.unpaired or [None] * count
        return len(self.measured[0])

    def finished(self, index, repeat, place, context):
        """Setup `index` finished its repeat of the round in progress: kept, and told,
        until the round's other setups have theirs. context: (benches, names, seed,
        interleave), for the callback."""
        self.unpaired[index] = (repeat, place)
        self.told(*context)

    def round_of_programs(self, benches, number, parts, places):
        """A round whose setups finish together (in duet) ended: each setup's repeat made
        of its programs' parts, placed as `places` says (one per setup)."""
        for index, bench in enumerate(benches):
            self.unpaired[index] = (bench.repeat_of(number, parts[index]), places[index])

    def round_ended(self, benches, names, seed, interleave, number, until, progress):
        """Round `number` has ended: its repeats paired, the callback told, and whether
        the stopping rule (None: none) stops the batch here."""
        for index, (repeat, place) in enumerate(self.unpaired):
            self.measured[index].append(repeat)
            self.placed[index].append(place)
        self.unpaired = [None] * len(benches)
        stop = stops(until, number, benches, self.measured, progress)
        self.told(benches, names, seed, interleave)
        return stop

    def told(self, benches, names, seed, interleave):
        """Each setup's result and block so far, to the callback."""
        if self.checkpoint:
            self.checkpoint(*self.so_far(benches, names, seed, interleave))

    def so_far(self, benches, names, seed, interleave):
        results = [bench.result(list(runs)) for bench, runs in zip(benches, self.measured)]
        placed = [list(entries) for entries in self.placed]
        blocks = batch_blocks(self.batch_id, seed, names, interleave, placed)
        for block, held in zip(blocks, self.unpaired or ()):
            if held:
                block["unpaired"] = {"repeat": held[0], "place": held[1]}
        return results, blocks


def run_batch(
    benches, names, repeats, seed, clock=None, interleave="setup", begun=None, until=None
):
    """Runs every setup's warm-up, then each repeat of every setup in its shuffled
    order (or, interleave "program", each program of every setup in its shuffled
    order), from the first repeat `begun` (a Begun) lacks; each setup's bench result
    and batch block, in the setups' order. until: asked after each whole repeat with its
    number and every setup's bench result so far, stops the batch there when it answers
    true."""
    clock = clock or time.monotonic  # looked up now, so that a test may stand in for it
    begun = begun or Begun()
    done = begun.ready(len(benches))
    if interleave == "program":
        return run_batch_by_program(benches, names, repeats, seed, clock, begun, done, until)
    sinks = [bench.config.sink for bench in benches]
    progress = Progress(names, repeats, clock, sinks, setup_runs(len(benches)), until)
    progress.resumed(begun.measured, begun.unpaired)
    progress.warm_up(benches)
    orders = itertools.islice(
        zip(range(1, repeats + 1), shuffled_orders(len(benches), seed)), done, None
    )
    context = (benches, names, seed, "setup")
    for number, order in orders:
        asked = round_of(until, number)
        for place, index in enumerate(order, 1):
            if begun.unpaired[index]:  # finished before the batch was stopped
                continue
            bench = benches[index]
            progress.begin(bench, number, index)
            placed = {"order": [i + 1 for i in order], "place": place, "started": utc_now()}
            repeat = bench.run_repeat(number, asked)
            bench.clear()
            progress.end({p: repeat["wall_ms"].get(p) for p in asked})
            begun.finished(index, repeat, placed, context)
        if begun.round_ended(*context, number, until, progress):
            break
    return begun.so_far(*context)


def program_runs(setups):
    """The runs of a round interleaved by program, in the order they run: each program
    of every setup on its own, as (setup, programs)."""
    return lambda number, programs: [
        (index, (program,))
        for program in side_order(number, PROGRAMS)
        if program in programs
        for index in range(setups)
    ]


def stops(until, number, benches, measured, progress):
    """Whether a batch run until clear stops after repeat `number`."""
    if until is None:
        return False
    results = [bench.result(runs) for bench, runs in zip(benches, measured)]
    return until(number, results, progress.round_seconds)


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
    sinks = [bench.config.sink for bench in benches]
    progress = Progress(names, repeats, clock, sinks, program_runs(len(benches)), until)
    progress.resumed(begun.measured, begun.unpaired)
    progress.warm_up(benches)
    orders = enumerate(program_orders(len(benches), repeats, seed), 1)
    context = (benches, names, seed, "program")
    for number, repeat in itertools.islice(orders, done, None):
        parts = [[] for _ in benches]
        programs = [[] for _ in benches]
        asked = [entry for entry in repeat if entry[0] in round_of(until, number)]
        for program, order in asked:
            for place, index in enumerate(order, 1):
                if begun.unpaired[index]:  # finished before the batch was stopped
                    continue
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
                progress.end(parts[index][-1][1])
                if len(parts[index]) == len(asked):
                    # Its entry: its first program's order, place and start, and every program's.
                    ran = programs[index]
                    place_of = {k: ran[0][k] for k in ("order", "place", "started")}
                    made = bench.repeat_of(number, parts[index])
                    begun.finished(index, made, place_of | {"programs": ran}, context)
        if begun.round_ended(*context, number, until, progress):
            break
    return begun.so_far(*context)
