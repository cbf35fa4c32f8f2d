"""A batch run until clear (bench/run.sh --until-clear): after each round, the comparison
of its setups so far, judged as bench/compare judges the record (harness.basics.sequential),
and whether to stop: every verdict on the figures asked about first clear, the repeats of
the budget spent, or its time; with a time budget, the plan of how many repeats fit."""

import time

from harness.worked_out.verdicts import figure_rows
from harness.measuring.progress import duration
from harness.basics.sequential import answered, default_budget, limits_rounds, next_look
from harness.basics.sequential import runs_limits, until_clear_block, whole_rounds
from harness.recorded.programs import round_programs
from harness.recorded.until_clear_block import WHY_STOPPED
from harness.basics.stats import FEW_REPEATS

MAX_PLANNED = 1000
# Until the limits have run (under --limits once, not before idbench's rounds are over),
# a round of them is planned at this many times one of idbench alone: records of this
# machine measured 1.2 to 1.7 (docs/bench/until-clear.md), a margin kept for the rest.
LIMITS_GUESS = 2.0
LIMITS_ONCE = (
    "until clear: idbench's rounds are over ({why}); the limits now run once, in a round of "
    "their own, for the record's other figures"
)


class Rounds:
    """What the rounds of a batch run until clear run and how many it plans: the limits
    in the rounds the rule asks for (once idbench's rounds are over and the limits'
    round owed, the limits alone), and with a time budget as many repeats as fit. The
    state it reads is UntilClear's."""

    def programs(self, number):
        """The programs round `number` runs: the limits only where the rule asks, and
        once idbench's rounds are over, the limits alone."""
        if self.owed:
            return round_programs(True, idbench=False)
        planned = self.planned or MAX_PLANNED
        return round_programs(runs_limits(number * self.pairs, planned, self.limits, self.pairs))

    def limits_rounds(self, first, last):
        """How many of rounds `first` to `last` run the limits beside idbench, in a batch
        whose rounds of idbench end at `last` (before a time budget's plan, the estimate
        of it)."""
        planned = last * self.pairs
        return sum(
            runs_limits(n * self.pairs, planned, self.limits, self.pairs)
            for n in range(first, last + 1)
        )

    def limits_after(self, rounds):
        """The rounds of the limits alone the rule runs after `rounds` of idbench, were
        they its last: under once, one."""
        return limits_rounds(rounds + 1, rounds, rounds * self.pairs, self.limits, self.pairs)

    def rounds_after(self, rounds):
        """The rounds of the limits alone after `rounds` of idbench: under once, one,
        until it has begun."""
        return 0 if self.owed else self.limits_after(rounds)

    def limits_seconds(self, number, round_seconds):
        """The seconds of a round of the limits alone, at their pace or guessed from
        idbench's; None while idbench has none."""
        if round_seconds(number, round_programs(False)) is None:
            return None
        return self.paces(number, round_seconds)[1]

    def most_repeats(self):
        """The most repeats the batch may make: those planned (before a time budget's
        plan, the most it may plan) and the rounds of the limits after them; taken up
        again with nothing owed (stopped as its last round ended), none."""
        if self.ended and not self.owed:
            return 0
        planned = self.planned or MAX_PLANNED
        return planned + self.limits_after(planned // self.pairs) * self.pairs

    def plan(self, rounds_done, round_seconds):
        """With a time budget, the planned looks are fixed after the first round: as
        many repeats as fit in the budget (at least FEW_REPEATS), each round to come at
        the pace of the programs it runs (round_seconds(number, programs), the
        progress's)."""
        if self.planned is None:
            elapsed = self.clock() - self.started
            self.planned = self.bounded(self.fitting(elapsed, rounds_done, round_seconds))
            self.progress(f"until clear: {self.planned} repeats fit in {duration(self.seconds)}")
        return self.planned

    def estimate(self, round_seconds, before):
        """Before the plan, the repeats it would fit at the pace so far, had the first
        round begun `before` seconds in."""
        return self.bounded(self.fitting(before, 0, round_seconds))

    def bounded(self, fits):
        return whole_rounds(min(MAX_PLANNED, max(FEW_REPEATS, fits)), self.pairs)

    def paces(self, number, round_seconds):
        """The seconds of round `number` of idbench alone and of the limits alone, at
        the pace so far (before the limits have run, LIMITS_GUESS times idbench's)."""
        alone = round_seconds(number, round_programs(False))
        limits = round_seconds(number, round_programs(True, idbench=False))
        return alone, LIMITS_GUESS * alone if limits is None else limits

    def fitting(self, elapsed, rounds_done, round_seconds):
        """The most repeats whose rounds to come fit in what the budget has left: each
        round's idbench, and the limits in the rounds the rule runs them in a batch of
        that many (under "once", the one round after idbench's)."""
        next_round = rounds_done + 1
        alone, limits = self.paces(next_round, round_seconds)
        fits = rounds_done
        for rounds in range(next_round, MAX_PLANNED // self.pairs + 1):
            if elapsed + (rounds - rounds_done) * alone > self.seconds:
                break
            planned = rounds * self.pairs
            limited = limits_rounds(next_round, rounds, planned, self.limits, self.pairs)
            if elapsed + (rounds - rounds_done) * alone + limited * limits <= self.seconds:
                fits = rounds
        return fits * self.pairs

    def no_time_for(self, number, round_seconds):
        """Whether round `number` would end past the time budget, at the pace of its
        programs, with the rounds of the limits after it were it idbench's last."""
        elapsed = self.clock() - self.started
        tail = self.limits_after(number) * self.paces(number, round_seconds)[1]
        return elapsed + round_seconds(number, self.programs(number)) + tail > self.seconds


class UntilClear(Rounds):
    """The stopping rule of a batch run until clear, called after each round with its
    number and each setup's bench result so far (harness.measuring.batch.run_batch's until). It
    makes each setup's record as the batch would, compares them at the look's share of
    alpha, says each primary figure's interval on the progress, and remembers why it
    stopped, for the batch block (block()). Under --limits once, idbench's rounds over, it
    asks for one round of the limits alone before the batch stops."""

    def __init__(self, budget, made, progress, said, limits=None, clock=None, plan=None, pairs=1):
        """budget: ("repeats", N), ("seconds", S) or None for the default; made: the
        record of setup i (from 0) from its bench result and a batch block; said: a
        look's progress line from its rows, its until_clear block and the round; limits:
        the rounds that run the limits (harness.basics.sequential.LIMITS_RULES; None:
        once); plan: the until_clear block of a stopped batch taken up again, whose
        planned repeats, looks, limits and time spent it goes on with, and the limits'
        round it owes; pairs: the pairs each round measures at once."""
        kind, amount = budget or ("repeats", default_budget(pairs))
        self.pairs = pairs
        self.seconds = amount if kind == "seconds" else None
        self.planned = whole_rounds(amount, pairs) if kind == "repeats" else None
        self.made, self.progress, self.said = made, progress, said
        self.clock = clock or time.monotonic
        self.started = self.clock()
        self.stopped, self.repeats = "budget", 0
        self.limits = limits or "once"
        self.ended = False  # idbench's rounds are over
        self.owed = False  # and the limits' round after them still to run
        if plan:
            self.planned, self.seconds = plan["budget"], plan["budget_seconds"]
            self.limits = plan.get("limits") or "every"  # absent: before the choice
            self.started -= plan.get("seconds_spent") or 0
            self.pairs = plan.get("pairs", 1)  # absent: one pair a round
            self.ended = plan["stopped"] != "interrupted"
            if self.ended:
                self.stopped, self.repeats = plan["stopped"], plan["repeats"]
                self.owed = bool(plan.get("limits_owed"))

    def __call__(self, number, results, round_seconds):
        """Whether the batch stops after round `number`, given each setup's bench result
        so far and the pace of a round's programs (round_seconds, as plan takes it)."""
        if self.owed:  # the limits' round has run: the batch ends as idbench's did
            self.owed = False
            return True
        planned = self.plan(number, round_seconds)
        self.repeats = len(results[0]["repeats"])  # every round so far ran idbench
        if self.repeats < FEW_REPEATS:
            return False
        # Between looks, the intervals at the level of the next look, as they narrow.
        look = next_look(self.repeats, planned, self.pairs)
        block = {
            "id": "look",
            "until_clear": until_clear_block(
                planned, look, "clear", limits=self.limits, step=self.pairs
            ),
            # Judged as the record will be: by its rounds, where they ran pairs at once.
            "pairs": self.pairs,
            "repeats": [{"round": 1 + n // self.pairs} for n in range(self.repeats)],
        }
        records = [self.made(index, result, block) for index, result in enumerate(results)]
        rows = figure_rows(records)
        self.progress(self.said(rows, block["until_clear"], self.repeats))
        if self.repeats == look and answered(rows):
            return self.over("clear")
        if self.repeats >= planned:
            return self.over("budget")
        if self.seconds is not None and self.no_time_for(number + 1, round_seconds):
            return self.over("time")
        return False

    def over(self, why):
        """idbench's rounds are over, for `why`: the batch stops, unless the rule runs
        the limits in a round after them (limits_rounds past the last), which it asks for."""
        self.stopped, self.ended = why, True
        if not self.limits_after(self.repeats // self.pairs):
            return True
        self.owed = True
        self.progress(LIMITS_ONCE.format(why=WHY_STOPPED[why]))
        return False

    def block(self, stopped=None, repeats=None):
        """The batch block's until_clear entry for the batch as it ended (or, stopped
        "interrupted" after `repeats`, as it was stopped: its plan kept for a resume;
        once idbench's rounds are over, why they ended, and while the limits' round
        has not run, that it is owed)."""
        if self.ended:
            stopped = repeats = None
        return until_clear_block(
            self.planned,
            self.repeats if repeats is None else repeats,
            stopped or self.stopped,
            self.seconds,
            self.limits,
            seconds_spent=round(self.clock() - self.started, 1),
            step=self.pairs,
            limits_owed=self.owed,
        )


def planned(until, repeat):
    """The repeats a batch plans: `repeat`, or run until clear, its plan (None before a
    time budget's first round ends)."""
    return until.planned if until else repeat
