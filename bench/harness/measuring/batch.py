"""A batch: several setups measured in one run, each round running every setup's
programs interleaved in one of the ways of the table (harness.measuring.ways), with
progress a person can plan around; and what it has measured so far, from which a
stopped batch goes on."""

import itertools
import random
import secrets
import time
from dataclasses import dataclass, field

from harness.measuring.interleaving import Round
from harness.measuring.progress import Progress, round_of
from harness.measuring.ways import WAYS


def repeat_orders(setups, repeats, seed):
    """The orders (setup indices from 0) of the first `repeats` repeats, as a batch
    interleaved by setup of that seed runs them."""
    return [list(runs[0].order) for _, runs, _ in rounds(WAYS["setup"], setups, repeats, seed)]


def program_orders(setups, repeats, seed):
    """For each repeat of a batch interleaved by program, what it runs: (program, order)
    pairs, order the setup indices (from 0) in which that program runs."""
    for _, runs, _ in rounds(WAYS["program"], setups, repeats, seed):
        yield [(run.programs[0], list(run.order)) for run in runs if run.place == 1]


def new_batch_id():
    return secrets.token_hex(8)


@dataclass
class Begun:
    """What a batch has measured so far, and how it tells: its id, each setup's finished
    repeats and their places, the repeats of the round in progress that some setups have
    finished (unpaired: a list of (repeat, place), or None, for each setup, kept apart
    from the repeats so that those stay in whole pairs), and the callback called after every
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

    def finished(self, made, context, alone):
        """Setups finished their repeats of the round in progress in one run (made: each
        one's (repeat, place) list by its index): kept until the round's other setups have
        theirs, and told if the run was of one setup alone (setups that ran at once are
        told with the round's end). context: (benches, names, seed, way), for the
        callback."""
        for index, held in made.items():
            self.unpaired[index] = held
        if alone:
            self.told(*context)

    def round_ended(self, benches, names, seed, way, number, until, progress):
        """Round `number` has ended: its repeats paired, the callback told, and whether
        the stopping rule (None: none) stops the batch here."""
        for index, held in enumerate(self.unpaired):
            self.measured[index] += [repeat for repeat, _ in held or ()]
            self.placed[index] += [place for _, place in held or ()]
        self.unpaired = [None] * len(benches)
        stop = stops(until, number, benches, self.measured, progress)
        self.told(benches, names, seed, way)
        return stop

    def told(self, benches, names, seed, way):
        """Each setup's result and block so far, to the callback."""
        if self.checkpoint:
            self.checkpoint(*self.so_far(benches, names, seed, way))

    def so_far(self, benches, names, seed, way):
        results = [bench.result(list(runs)) for bench, runs in zip(benches, self.measured)]
        placed = [list(entries) for entries in self.placed]
        blocks = batch_blocks(self.batch_id, seed, names, way, placed)
        for block, held in zip(blocks, self.unpaired or ()):
            if held:  # a setup alone finishes one repeat of a round at a time
                (repeat, place), *_ = held
                block["unpaired"] = {"repeat": repeat, "place": place}
        return results, blocks


def stops(until, number, benches, measured, progress):
    """Whether a batch run until clear stops after repeat `number`."""
    if until is None:
        return False
    results = [bench.result(runs) for bench, runs in zip(benches, measured)]
    return until(number, results, progress.round_seconds)


def batch_blocks(batch_id, seed, names, way, placed):
    """Each setup's batch block, from what its repeats were placed where and when."""
    return [
        {
            "id": batch_id,
            "seed": seed,
            "setups": list(names),
            "setup": index + 1,
            "interleave": way.name,
            "repeats": placed[index],
        }
        | way.block()
        for index in range(len(names))
    ]


def run_batch(
    benches,
    names,
    repeats,
    seed,
    clock=None,
    interleave="setup",
    begun=None,
    until=None,
    pairs=None,
):
    """Runs every setup's warm-up, then each round, its runs as the way of interleaving
    named `interleave` makes them (with `pairs` pairs at once, where the way runs
    several), from the first round `begun` (a Begun) lacks; each setup's bench result
    and batch block, in the setups' order. until: asked after each whole round with its
    number and every setup's bench result so far, stops the batch there when it answers
    true. The repeats count each setup's: a round of several pairs makes several."""
    clock = clock or time.monotonic  # looked up now, so that a test may stand in for it
    way = WAYS[interleave].made(pairs)
    begun = begun or Begun()
    done = way.rounds(begun.ready(len(benches)))
    sinks = [bench.config.sink for bench in benches]
    rounds_planned = way.rounds(repeats)
    runs = progress_runs(way, len(benches))
    progress = Progress(names, rounds_planned, clock, sinks, runs, until, way.rounds)
    progress.resumed(begun.measured, begun.unpaired)
    progress.warm_up(benches)
    context = (benches, names, seed, way)
    kept = way.kept()
    planned = rounds(way, len(benches), rounds_planned, seed, benches)
    for number, runs, cpus in itertools.islice(planned, done, None):
        made = Round(number, cpus, kept)
        way.pin(benches, made)
        asked = [run.of(round_of(until, number)) for run in runs]
        run_round(way, made, [run for run in asked if run.programs], begun, progress, context)
        if begun.round_ended(*context, number, until, progress):
            break
    return begun.so_far(*context)


def rounds(way, setups, count, seed, benches=None):
    """Each round's number, runs (of every program) and CPUs, made as the batch goes:
    the setups' orders shuffled anew each time the way asks for one, the same for the
    same seed (benches: the setups', whose CPUs a way may take turns on)."""
    shuffler = random.Random(seed)

    def shuffled():
        order = list(range(setups))
        shuffler.shuffle(order)
        return order

    cpus = way.cpus(setups, benches, count, seed)
    for number, round_cpus in zip(range(1, count + 1), cpus):
        yield number, way.runs(number, setups, shuffled), round_cpus


def run_round(way, round_, runs, begun, progress, context):
    """The round's runs but those of setups that finished it before the batch was
    stopped; each setup's files cleared after each of its runs, and its repeat kept
    (begun.finished) once it has made all of its."""
    benches = context[0]
    left = [sum(index in run.setups for run in runs) for index in range(len(benches))]
    parts, entries = [[] for _ in benches], [[] for _ in benches]
    for run in runs:
        run = run.without(begun.unpaired)
        if not run.setups:
            continue
        way.announce(progress, benches, round_, run)
        measured, walls = way.measure(benches, round_, run)
        way.clear(benches, round_, run)
        progress.end(walls)
        made = {}
        for index, (part, entry) in zip(run.setups, measured):
            parts[index].append(part)
            entries[index].append(entry)
            if len(parts[index]) == left[index]:
                bench = benches[index]
                made[index] = way.repeats_of(bench, round_, parts[index], entries[index])
        if made:
            begun.finished(made, context, alone=len(run.setups) == 1)


def progress_runs(way, setups):
    """The runs of a round as the progress counts them: (setup, programs), setup None
    for every setup at once; the orders are of no matter to it."""

    def runs(number, programs):
        made = [run.of(programs) for run in way.runs(number, setups, lambda: range(setups))]
        return [
            (run.setups[0] if len(run.setups) == 1 else None, run.programs)
            for run in made
            if run.programs
        ]

    return runs
