"""The duet, a way of interleaving a batch: every setup's program started at the same
moment, each setup pinned to a CPU of its own, the CPUs rotated from round to round by
the seed; what it needs of the CPUs and the disk, and the warnings of its rounds."""

import os
import random
import threading
import time
from datetime import datetime, timezone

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


def duet_line(number, count, program, names, sinks, cpus, elapsed, left):
    """A duet's progress line: the round and how many are planned (count: "of 12"), the
    program, every setup (with its sink where
    its name does not tell it) on its CPU, the time elapsed and, once a program has
    been measured, the time left (None: not yet known)."""
    setups = ", ".join(
        f"{setup_label(index, name, sink)} on CPU {cpu}"
        for index, (name, sink, cpu) in enumerate(zip(names, sinks, cpus))
    )
    line = (
        f"round {number} {count}, {PROGRAM_BY_NAME[program].label}: {setups}: "
        f"{duration(elapsed)} elapsed"
    )
    return line + left_text(left)


class Duet(Way):
    """Within a round, each program of every setup started at the same moment, each
    setup pinned to its CPU of the round (duet_cpus, over the CPUs its first bench was
    given); each setup's files cleared after each of its programs. A setup's batch
    entry for a repeat has its first program's start and every program's CPU, start and
    end."""

    name = "duet"

    def runs(self, number, setups, shuffled):
        every = tuple(range(setups))
        return [Run(every, (program,)) for program in side_order(number, PROGRAMS)]

    def cpus(self, setups, benches, repeats, seed):
        return duet_cpus(setups, list(benches[0].config.cpus), repeats, seed)

    def kept(self):
        return Stamps()  # the programs' starts and ends by the batch's one wall clock

    def announce(self, progress, benches, round_, run):
        cpus = round_.cpus
        line = duet_line(
            round_.number,
            progress.count(),
            run.programs[0],
            [progress.names[index] for index in run.setups],
            [progress.sink(benches[index]) for index in run.setups],
            [cpus[index] for index in run.setups],
            progress.start(round_.number),
            progress.left(),
        )
        first, *others = (benches[index] for index in run.setups)
        first.say(line)
        for bench in others:
            bench.log.append(line)

    def measure(self, benches, round_, run):
        program = run.programs[0]
        parts, entries = together([benches[i] for i in run.setups], program, round_.kept)
        made = [
            (part, dict(entry, cpu=round_.cpus[index]))
            for index, part, entry in zip(run.setups, parts, entries)
        ]
        # At once: the round waits for the longest.
        return made, {program: max((part[1].get(program) or 0) for part in parts)}

    def bench_cpus(self, cpus):
        return duet_pool(cpus)

    def problem(self, setups, cpus):
        if setups < 2:
            return "argument --interleave: duet needs two setups or more, to run at once"
        pool = duet_pool(cpus)
        if len(pool) < setups:
            where = "--cpus gives" if cpus else "this process may run on"
            return (
                f"argument --interleave: duet needs a CPU for each of the {setups} setups, "
                f"and {where} {len(pool)}"
            )
        return None

    def sharing(self, setups):
        """In duet every disk setup's files on that file system at once."""
        devices = [os.stat(s.dir).st_dev if s.sink == "disk" else None for s in setups]
        return [1 if device is None else devices.count(device) for device in devices]

    def warnings_before(self, contexts):
        return shared_devices(contexts)  # setups that share a device

    def round_warnings(self, blocks, results):
        found = duet_apart(blocks) + duet_uneven_wait(blocks, results)
        return found + busier_cpus(blocks, results)  # over the batch, not a round
