"""A batch's progress as a person plans around it: each run's line as it begins, with
the time elapsed and what is left, worked out from each program's own pace so far and
the programs the rounds still to come will run (a round of idbench alone takes a
fraction of one with the limits)."""

from harness.basics.text import letter
from harness.recorded.programs import BY_NAME as PROGRAM_BY_NAME
from harness.recorded.programs import round_programs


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


def progress_line(number, count, index, name, sink, elapsed, left, program=None):
    """A progress line: the repeat, the setup (and the program, interleaved by program),
    the time elapsed, and once a run has been measured, the time left (None: not yet
    known)."""
    what = f", {PROGRAM_BY_NAME[program].label}" if program else ""
    line = (
        f"repeat {number} of {count}, {setup_label(index, name, sink)}{what}: "
        f"{duration(elapsed)} elapsed"
    )
    return line + left_text(left)


def left_text(left):
    return f", about {duration(left)} left" if left is not None else ""


class Pace:
    """Each program's seconds a run so far, by the harness's clock: a run of several
    programs (a setup's whole repeat) shares its seconds among them as their own wall
    clocks do."""

    def __init__(self):
        self.taken = {}  # program: (seconds, runs)

    def add(self, seconds, walls):
        """A run measured: its seconds, and its programs' own wall clocks ({name: ms},
        None where not known)."""
        known = sum(wall or 0 for wall in walls.values())
        for program, wall in walls.items():
            share = seconds * wall / known if known and wall else seconds / len(walls)
            total, runs = self.taken.get(program, (0.0, 0))
            self.taken[program] = (total + share, runs + 1)

    def seconds(self, programs):
        """The seconds a run of the programs takes at the pace so far (a program not yet
        run at the mean of those that have); None before any run."""
        if not self.taken:
            return None
        means = {program: total / runs for program, (total, runs) in self.taken.items()}
        other = sum(means.values()) / len(means)
        return sum(means.get(program, other) for program in programs)


def setup_runs(setups):
    """The runs of a round interleaved by setup, in the order they run: each setup's
    whole repeat of the round's programs."""
    return lambda number, programs: [tuple(programs)] * setups


def round_of(until, number):
    """The programs round `number` runs: those the stopping rule asks for, else all."""
    return until.programs(number) if until is not None else round_programs(True)


class Progress:
    """A batch's progress, from its start (before the warm-ups). runs(number, programs):
    the runs, each a tuple of programs, that round `number` makes of the programs it
    runs, in their order; until: the stopping rule, which says what each round runs
    (harness.commands.until_clear's), or None: every program in every round."""

    def __init__(self, names, repeats, clock, sinks=(), runs=None, until=None):
        self.names, self.repeats, self.clock = names, repeats, clock
        self.runs = runs or setup_runs(len(names))
        self.until = until
        # Setups of several sinks are named by their sink already.
        self.sinks_named = len(set(sinks)) > 1
        self.started = clock()
        self.pace = Pace()
        self.begun, self.round, self.ran = None, None, 0

    def sink(self, bench):
        return None if self.sinks_named else bench.config.sink

    def warm_up(self, benches):
        """Every setup's warm-up, named as its repeats are."""
        for index, bench in enumerate(benches):
            bench.warm_up(setup_label(index, self.names[index], self.sink(bench)))

    def start(self, number):
        """A run of round `number` begins: its moment, and the time elapsed."""
        if number != self.round:
            self.round, self.ran = number, 0
        self.begun = self.clock()
        return self.begun - self.started

    def begin(self, bench, number, index, program=None):
        elapsed = self.start(number)
        bench.say(
            progress_line(
                number,
                self.repeats,
                index,
                self.names[index],
                self.sink(bench),
                elapsed,
                self.left(),
                program,
            )
        )

    def end(self, walls):
        """The run begun last has ended; walls: its programs' own wall clocks."""
        self.pace.add(self.clock() - self.begun, walls)
        self.ran += 1

    def round_seconds(self, number, programs):
        """The seconds round `number` takes running the programs, at the pace so far
        (None before any run)."""
        if not self.pace.taken:
            return None
        return sum(self.pace.seconds(run) for run in self.runs(number, programs))

    def left(self):
        """The seconds left of the batch from the run begun now: the rest of this round
        and every round to come, each with the programs it runs (None before any run)."""
        if not self.pace.taken:
            return None
        number, last = self.round, self.repeats
        rest = self.runs(number, round_of(self.until, number))[self.ran :]
        later = max(0, last - number)
        limited = self.until.limits_rounds(number + 1, last) if self.until else later
        with_limits, alone = (
            self.round_seconds(number + 1, round_programs(limits)) for limits in (True, False)
        )
        rounds = limited * with_limits + (later - limited) * alone
        return sum(self.pace.seconds(run) for run in rest) + rounds
