"""A batch in duet: every setup's program started at the same moment, each setup
pinned to a CPU of its own, the CPUs rotated from round to round by the seed; what it
needs of the CPUs and the disk, and the warnings of its rounds."""

import itertools
import os
import random
import threading
import time
from datetime import datetime, timezone

from harness.measuring.batch import Begun
from harness.measuring.progress import Progress, duration, left_text, round_of, setup_label
from harness.measuring.repeats import PROGRAMS, side_order
from harness.recorded.programs import BY_NAME as PROGRAM_BY_NAME
from harness.recorded.warnings.checks import duet_apart, duet_uneven_wait, shared_devices
from harness.basics.text import letter


def duet_pool(cpus):
    """The CPUs a duet's setups take turns on: --cpus, or the inherited affinity."""
    return tuple(cpus) if cpus else tuple(sorted(os.sched_getaffinity(0)))


def bench_cpus(interleave, cpus):
    """The CPUs a setup's bench is given: in duet its pool, else --cpus (None: any)."""
    return duet_pool(cpus) if interleave == "duet" else cpus


def duet_problem(interleave, setups, cpus):
    """Why a batch of `setups` setups cannot run so interleaved on --cpus (None: the
    inherited affinity), as bench/run.sh refuses it; None when it can (not in duet,
    always)."""
    if interleave != "duet":
        return None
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


def sharing(interleave, setups):
    """For each setup, the setups whose files are on its file system at once: in duet
    every disk setup's on that file system, else one."""
    if interleave != "duet":
        return [1] * len(setups)
    devices = [os.stat(setup.dir).st_dev if setup.sink == "disk" else None for setup in setups]
    return [1 if device is None else devices.count(device) for device in devices]


def before_duet(interleave, contexts):
    """A duet's warnings known before measuring: setups that share a device."""
    return shared_devices(contexts) if interleave == "duet" else []


def round_warnings(interleave, blocks, results):
    """A duet's warnings of its rounds: runs apart, or waiting for a CPU unevenly."""
    if interleave != "duet":
        return []
    return duet_apart(blocks) + duet_uneven_wait(blocks, results)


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


def duet_runs(number, programs):
    """The runs of a round in duet, in the order they run: each program of every setup
    at once (setup None)."""
    return [(None, (program,)) for program in side_order(number, PROGRAMS) if program in programs]


def run_duet(benches, names, repeats, seed, clock=None, interleave="duet", begun=None, until=None):
    """run_batch (harness.measuring.batch) in duet, called as it is: within a round, each
    program of every setup started at the same moment, each setup pinned to its CPU of
    the round (duet_cpus, over the CPUs its first bench was given); each setup's files
    cleared after each of its programs. A setup's batch entry for a repeat has its
    first program's start and every program's CPU, start and end."""
    clock = clock or time.monotonic  # looked up now, so that a test may stand in for it
    begun = begun or Begun()
    done = begun.ready(len(benches))
    sinks = [bench.config.sink for bench in benches]
    progress = Progress(names, repeats, clock, sinks, duet_runs, until)
    progress.resumed(begun.measured, begun.unpaired)
    progress.warm_up(benches)
    stamps = Stamps()
    rounds = zip(
        range(1, repeats + 1),
        duet_cpus(len(benches), list(benches[0].config.cpus), repeats, seed),
    )
    for number, cpus in itertools.islice(rounds, done, None):
        for index, (bench, cpu) in enumerate(zip(benches, cpus)):
            bench.pin((cpu,), f"{letter(index)}: ")
        parts = [[] for _ in benches]
        entries = [[] for _ in benches]
        for _, (program,) in duet_runs(number, round_of(until, number)):
            line = duet_line(
                number,
                progress.count(),
                program,
                names,
                [progress.sink(bench) for bench in benches],
                cpus,
                progress.start(number),
                progress.left(),
            )
            benches[0].say(line)
            for bench in benches[1:]:
                bench.log.append(line)
            ran, ran_entries = together(benches, program, stamps)
            for index, bench in enumerate(benches):
                parts[index].append(ran[index])
                entries[index].append(dict(ran_entries[index], cpu=cpus[index]))
                bench.clear()
            # At once: the round waits for the longest.
            progress.end({program: max((part[1].get(program) or 0) for part in ran)})
        places = [{"started": ran[0]["started"][:19] + "Z", "programs": ran} for ran in entries]
        begun.round_of_programs(benches, number, parts, places)
        if begun.round_ended(benches, names, seed, "duet", number, until, progress):
            break
    return begun.so_far(benches, names, seed, "duet")
