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
    """A progress line: the repeat and how many are planned (count: "of 12"), the setup
    (and the program, interleaved by program), the time elapsed, and once a run has been
    measured, the time left (None: not yet known)."""
    what = f", {PROGRAM_BY_NAME[program].label}" if program else ""
    line = (
        f"repeat {number} {count}, {setup_label(index, name, sink)}{what}: "
        f"{duration(elapsed)} elapsed"
    )
    return line + left_text(left)


def left_text(left):
    return f", about {duration(left)} left" if left is not None else ""


class Pace:
    """Each program's seconds a run so far, setup by setup (a disk setup's pace is not
    the null's), by the harness's clock: a run of several programs (a setup's whole
    repeat) shares its seconds among them as their own wall clocks do. A program a setup
    (None: every setup at once, in duet) has not run yet goes at the others' pace of it,
    scaled by how much slower the setup ran the programs both have; a setup that has
    run nothing has no pace yet, since another's tells nothing of it."""

    def __init__(self):
        self.taken = {}  # (setup, program): (seconds, runs)

    def add(self, seconds, walls, setup=None):
        """A run measured: its seconds, and its programs' own wall clocks ({name: ms},
        None where not known)."""
        known = sum(wall or 0 for wall in walls.values())
        for program, wall in walls.items():
            share = seconds * wall / known if known and wall else seconds / len(walls)
            total, runs = self.taken.get((setup, program), (0.0, 0))
            self.taken[(setup, program)] = (total + share, runs + 1)

    def recorded(self, measured, unpaired, together):
        """The pace of repeats measured before (each setup's, and those of the round in
        progress some had finished: unpaired), from their programs' own wall clocks;
        together: every setup ran each program at once, as long as the longest."""
        if together:
            for repeats in zip(*measured):
                walls = [repeat.get("wall_ms") or {} for repeat in repeats]
                for program in set().union(*walls):
                    longest = max(wall.get(program) or 0 for wall in walls)
                    if longest:
                        self.add(longest / 1000, {program: longest})
            return
        for index, repeats in enumerate(measured):
            held = [repeat for repeat, _ in (unpaired[index] or ())] if unpaired else []
            for repeat in repeats + held:
                walls = {k: v for k, v in (repeat.get("wall_ms") or {}).items() if v}
                if walls:
                    self.add(sum(walls.values()) / 1000, walls, index)

    def seconds(self, programs, setup=None):
        """The seconds a run of the programs by the setup takes at the pace so far; None
        while the setup has no pace."""
        times = [self.program_seconds(program, setup) for program in programs]
        return None if None in times else sum(times)

    def program_seconds(self, program, setup):
        means = {key: total / runs for key, (total, runs) in self.taken.items()}
        if (setup, program) in means:
            return means[(setup, program)]
        ran = [p for s, p in means if s == setup]
        others = [s for s, p in means if p == program and all((s, q) in means for q in ran)]
        if not ran or not others:
            return None
        # Each other setup's pace of it, times how much slower this setup ran the rest.
        scaled = [
            means[(other, program)]
            * sum(means[(setup, p)] for p in ran)
            / sum(means[(other, p)] for p in ran)
            for other in others
        ]
        return sum(scaled) / len(scaled)


def round_of(until, number):
    """The programs round `number` runs: those the stopping rule asks for, else all."""
    return until.programs(number) if until is not None else round_programs(True)


class Progress:
    """A batch's progress, from its start (before the warm-ups). runs(number, programs):
    the runs that round `number` makes of the programs it runs, each (setup, programs),
    setup None for every setup at once; until: the stopping rule, which says what each
    round runs and how many rounds it plans (harness.commands.until_clear's), or None:
    every program in every round, `repeats` of them; rounds(repeats): the rounds the
    way makes them in."""

    def __init__(self, names, repeats, clock, sinks, runs, until, rounds):
        self.names, self.repeats, self.clock = names, repeats, clock
        self.rounds_of = rounds  # the until rule counts repeats
        self.runs = runs
        self.until = until
        # Setups of several sinks are named by their sink already.
        self.sinks_named = len(set(sinks)) > 1
        self.started = clock()
        self.pace = Pace()
        self.round, self.ran, self.setup, self.begun = None, [], None, None
        self.held = (None, ())  # a resumed round and the setups that had finished it
        self.warmed = 0.0  # the seconds before the first round

    def sink(self, bench):
        return None if self.sinks_named else bench.config.sink

    def resumed(self, measured, unpaired=()):
        """A batch taken up again: the pace of the repeats it had measured, from their
        programs' own wall clocks, and the setups that had finished the round it stopped
        in (unpaired: a list of (repeat, place), or None, for each setup)."""
        measured = measured or []
        together = all(key is None for key, _ in self.runs(1, round_programs(True)))
        self.pace.recorded(measured, unpaired, together)
        done = self.rounds_of(len(measured[0])) if measured else 0
        self.held = (done + 1, [i for i, u in enumerate(unpaired) if u])

    def warm_up(self, benches):
        """Every setup's warm-up, named as its repeats are."""
        for index, bench in enumerate(benches):
            bench.warm_up(setup_label(index, self.names[index], self.sink(bench)))
        self.warmed = self.clock() - self.started

    def count(self):
        """How many rounds the batch plans, as a progress line says it: "of 12"; with a
        time budget not yet planned, "of about 12" at the pace so far, or before any
        pace the budget's time."""
        if self.until is None or self.until.planned:
            return f"of {self.planned()}"
        if self.planned() is None:
            return f"of those that fit in {duration(self.until.seconds)}"
        return f"of about {self.planned()}"

    def planned(self):
        """The rounds planned: with a time budget not yet planned, as many as fit at the
        pace so far (None before every setup has one)."""
        if self.until is None:
            return self.repeats
        if self.until.owed:
            return self.round  # idbench's rounds ended early: the limits' round is the last
        ready = self.round_seconds(1, round_of(self.until, 1)) is not None
        if self.until.planned or not ready:
            planned = self.until.planned
        else:
            planned = self.until.estimate(self.round_seconds, self.warmed)
        if planned is None:
            return None
        rounds = self.rounds_of(planned)
        return rounds + self.until.rounds_after(rounds)

    def start(self, number, setup=None):
        """A run of round `number` by the setup (None: every setup at once) begins: its
        moment, and the time elapsed."""
        if number != self.round:
            self.round, self.ran = number, []
        self.begun, self.setup = self.clock(), setup
        return self.begun - self.started

    def begin(self, bench, number, index, program=None):
        elapsed = self.start(number, index)
        bench.say(
            progress_line(
                number,
                self.count(),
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
        self.pace.add(self.clock() - self.begun, walls, self.setup)
        self.ran.append((self.setup, tuple(walls)))

    def round_seconds(self, number, programs):
        """The seconds round `number` takes running the programs, at the pace so far
        (None while a setup has none)."""
        return self.runs_seconds(self.runs(number, programs))

    def runs_seconds(self, runs):
        times = [self.pace.seconds(programs, setup) for setup, programs in runs]
        return None if None in times else sum(times)

    def left(self):
        """The seconds left of the batch from the run begun now: the rest of this round
        and every round to come (later_seconds); None while a setup has no pace, or the
        rounds are not yet known."""
        number, last = self.round, self.planned()
        if last is None:
            return None
        rest = self.runs(number, round_of(self.until, number))
        for run in self.ran:
            if run in rest:
                rest.remove(run)
        if number == self.held[0]:
            rest = [run for run in rest if run[0] not in self.held[1]]
        later = later_seconds(self.until, self.round_seconds, number, last)
        seconds = (self.runs_seconds(rest), later)
        return None if None in seconds else sum(seconds)


def later_seconds(until, round_seconds, number, last):
    """The seconds of the rounds after `number` to `last`, each at the pace so far
    (round_seconds, the progress's) of the programs the rule (None: none, every program
    in every round) has it run, the limits' round after idbench's included."""
    after = until.rounds_after(last) if until else 0
    later = max(0, last - after - number)
    limited = until.limits_rounds(number + 1, last - after) if until else later
    seconds = []
    for count, limits in ((limited, True), (later - limited, False)):
        if count:
            pace = round_seconds(number + 1, round_programs(limits))
            seconds.append(None if pace is None else count * pace)
    if after:  # the limits alone, at their pace or the rule's guess from idbench's
        pace = until.limits_seconds(number + 1, round_seconds)
        seconds.append(None if pace is None else after * pace)
    return None if None in seconds else sum(seconds)
