"""The duet, a way of interleaving a batch: every setup's program started at the same
moment, each setup pinned to a CPU of its own, the CPUs rotated from round to round by
the seed; what it needs of the CPUs and the disk, and the warnings of its rounds."""

import os
import random
import threading
import time
from dataclasses import dataclass, field, replace
from datetime import datetime, timezone

from harness.basics.text import letter
from harness.measuring.interleaving import Run, Way
from harness.measuring.progress import duration, left_text, setup_label
from harness.measuring.repeats import PROGRAMS, side_order
from harness.recorded.programs import BY_NAME as PROGRAM_BY_NAME
from harness.recorded.warnings.busier_cpu import busier_cpus
from harness.recorded.warnings.checks import duet_apart, duet_uneven_wait, shared_devices


def duet_pool(cpus):
    """The CPUs a duet's setups take turns on: --cpus, or the inherited affinity."""
    return tuple(cpus) if cpus else tuple(sorted(os.sched_getaffinity(0)))


def duet_cpus(setups, cpus, repeats, seed):
    """For each round of a duet, the CPU of each setup (in the setups' order): the
    setups on consecutive CPUs of `cpus`, rotated by an offset that every block of
    len(cpus) rounds takes once each, in an order shuffled from the seed, so that each
    setup has each CPU equally often and none keeps the better one."""
    shuffler = random.Random(seed)
    count = len(cpus)
    offsets = []
    for _ in range(repeats):
        if not offsets:
            offsets = list(range(count))
            shuffler.shuffle(offsets)
        offset = offsets.pop(0)
        yield [cpus[(index + offset) % count] for index in range(setups)]


class Stamps:
    """The batch's wall clock as the monotonic clock runs (a step of the wall clock
    during the batch moves no stamp), in UTC to the millisecond."""

    def __init__(self):
        self.wall, self.monotonic = time.time(), time.monotonic()

    def now(self):
        # Whole milliseconds first: the seconds and their fraction from the one number.
        moment = int((self.wall + time.monotonic() - self.monotonic) * 1000)
        whole = datetime.fromtimestamp(moment // 1000, timezone.utc)
        return f"{whole.strftime('%Y-%m-%dT%H:%M:%S')}.{moment % 1000:03d}Z"


def together(benches, program, stamps):
    """One program of every setup started at the same moment, each in its own thread
    (the programs are child processes: the threads wait on them); each setup's
    (figures, wall clock) part and its program entry. A setup that fails stops the
    others' programs, whose figures would be of no use; its error is raised once all
    have ended."""
    count = len(benches)
    parts, entries, errors = [None] * count, [None] * count, []
    gate = threading.Barrier(count)

    def measure(index):
        try:
            benches[index].lead_in_of(program)  # not beside another's measured run
            gate.wait()
            started = stamps.now()
            parts[index] = benches[index].measure_program(program)
            entries[index] = {"program": program, "started": started, "ended": stamps.now()}
        except BaseException as error:  # raised in the caller's thread, not lost here
            gate.abort()
            errors.append(error)
            if len(errors) == 1:
                for other, bench in enumerate(benches):
                    if other != index:
                        bench.stop_child()

    threads = [threading.Thread(target=measure, args=(i,), daemon=True) for i in range(count)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    if errors:
        broken = threading.BrokenBarrierError
        raise next((e for e in errors if not isinstance(e, broken)), errors[0])
    return parts, entries


def duet_line(number, count, program, names, sinks, cpus, elapsed, left, pairs=1):
    """A duet's progress line: the round and how many are planned (count: "of 12"), the
    program (and how many pairs at once), every setup (with its sink where its name
    does not tell it) on its CPUs (each setup's, pair by pair), the time elapsed and,
    once a program has been measured, the time left (None: not yet known)."""
    setups = ", ".join(
        f"{setup_label(index, name, sink)} on CPU{'s' if len(on) > 1 else ''} "
        + " ".join(map(str, on))
        for index, (name, sink, on) in enumerate(zip(names, sinks, cpus))
    )
    at_once = f", {pairs} pairs at once" if pairs > 1 else ""
    line = (
        f"round {number} {count}, {PROGRAM_BY_NAME[program].label}{at_once}: {setups}: "
        f"{duration(elapsed)} elapsed"
    )
    return line + left_text(left)


@dataclass(frozen=True)
class Lanes:
    """What a duet keeps from a batch's start to its end: its one wall clock, and each
    setup's bench for each pair of a round (its first, the setup's own; the others made
    once, as the first round needs them)."""

    stamps: Stamps = field(default_factory=Stamps)
    made: dict = field(default_factory=dict)  # by the setup's bench

    def of(self, bench, pairs):
        if id(bench) not in self.made:
            self.made[id(bench)] = [bench] + [bench.lane(pair) for pair in range(2, pairs + 1)]
        return self.made[id(bench)]


@dataclass(frozen=True)
class Duet(Way):
    """Within a round, each program of every setup started at the same moment, `pairs`
    times at once, each setup's run pinned to its CPU of the round (duet_cpus, over the
    CPUs its first bench was given); each run's files cleared after each of its
    programs. A setup's batch entry for a repeat has its round, its pair, its first
    program's start and every program's CPU, start and end; its repeats go round by
    round, pair by pair."""

    name = "duet"
    pairs: int = 1

    def made(self, pairs=None):
        return replace(self, pairs=pairs or 1)

    def block(self):
        return {"pairs": self.pairs}

    def runs(self, number, setups, shuffled):
        every = tuple(range(setups))
        return [Run(every, (program,)) for program in side_order(number, PROGRAMS)]

    def cpus(self, setups, benches, rounds, seed):
        """Each round's CPUs: pair p's setups (from 0) at p × setups onwards."""
        return duet_cpus(setups * self.pairs, list(benches[0].config.cpus), rounds, seed)

    def kept(self):
        return Lanes()

    def lanes(self, benches, round_, setups):
        """The benches of the setups' runs of a round, pair by pair, each with its CPU."""
        count = len(benches)
        return [
            (round_.kept.of(benches[index], self.pairs)[pair], round_.cpus[pair * count + index])
            for pair in range(self.pairs)
            for index in setups
        ]

    def pin(self, benches, round_):
        every = range(len(benches))
        for place, (bench, cpu) in enumerate(self.lanes(benches, round_, every)):
            index, pair = place % len(benches), place // len(benches)
            tag = letter(index) + (str(pair + 1) if self.pairs > 1 else "")
            bench.pin((cpu,), f"{tag}: ")  # its lines tagged: the setups run at once

    def clear(self, benches, round_, run):
        for bench, _ in self.lanes(benches, round_, run.setups):
            bench.clear()

    def announce(self, progress, benches, round_, run):
        lanes = self.lanes(benches, round_, run.setups)
        elapsed = progress.start(round_.number)  # first: the count knows the round then
        line = duet_line(
            round_.number,
            progress.count(),
            run.programs[0],
            [progress.names[index] for index in run.setups],
            [progress.sink(benches[index]) for index in run.setups],
            [[cpu for _, cpu in lanes[i :: len(run.setups)]] for i in range(len(run.setups))],
            elapsed,
            progress.left(),
            self.pairs,
        )
        first, *others = (benches[index] for index in run.setups)
        first.say(line)
        for bench in others:
            bench.log.append(line)

    def measure(self, benches, round_, run):
        """Every run of the program at once; each setup's part is its pairs' parts, its
        entry their entries, pair by pair."""
        program = run.programs[0]
        lanes = self.lanes(benches, round_, run.setups)
        parts, entries = together([bench for bench, _ in lanes], program, round_.kept.stamps)
        entries = [dict(entry, cpu=cpu) for entry, (_, cpu) in zip(entries, lanes)]
        count = len(run.setups)
        made = [(parts[i::count], entries[i::count]) for i in range(count)]
        # At once: the round waits for the longest.
        return made, {program: max((part[1].get(program) or 0) for part in parts)}

    def repeats_of(self, bench, round_, parts, entries):
        """The setup's repeat of each pair of the round: parts and entries are, program
        by program, those of its pairs."""
        made = []
        for pair, lane in enumerate(round_.kept.of(bench, self.pairs)):
            repeat = lane.repeat_of(round_.number, [part[pair] for part in parts])
            place = self.placed([entry[pair] for entry in entries])
            made.append((repeat, {"round": round_.number, "pair": pair + 1} | place))
        return made

    def bench_cpus(self, cpus):
        return duet_pool(cpus)

    def problem(self, setups, cpus):
        if setups < 2:
            return "argument --interleave: duet needs two setups or more, to run at once"
        pool = duet_pool(cpus)
        if len(pool) >= setups * self.pairs:
            return None
        where = "--cpus gives" if cpus else "this process may run on"
        wanted = f"each of the {setups} setups" + (
            f"' {self.pairs} pairs ({setups * self.pairs})" if self.pairs > 1 else ""
        )
        return f"argument --interleave: duet needs a CPU for {wanted}, and {where} {len(pool)}"

    def sharing(self, setups):
        """In duet every disk setup's files on that file system at once, each pair's."""
        devices = [os.stat(s.dir).st_dev if s.sink == "disk" else None for s in setups]
        return [1 if device is None else devices.count(device) * self.pairs for device in devices]

    def warnings_before(self, contexts):
        return shared_devices(contexts)  # setups that share a device

    def round_warnings(self, blocks, results):
        found = duet_apart(blocks) + duet_uneven_wait(blocks, results)
        return found + busier_cpus(blocks, results)  # over the batch, not a round
