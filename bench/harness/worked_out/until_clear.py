"""A batch run until clear (bench/run.sh --until-clear): after each round, the comparison
of its setups so far, judged as bench/compare judges the record (harness.basics.sequential),
and whether to stop: every verdict on the figures asked about first clear, the repeats of
the budget spent, or its time; with a time budget, the plan of how many repeats fit."""

import time

from harness.worked_out.verdicts import figure_rows
from harness.measuring.progress import duration
from harness.basics.sequential import DEFAULT_BUDGET, answered, limits_rounds, next_look
from harness.basics.sequential import runs_limits
from harness.basics.sequential import until_clear_block
from harness.recorded.programs import round_programs
from harness.basics.stats import FEW_REPEATS

MAX_PLANNED = 1000


class UntilClear:
    """The stopping rule of a batch run until clear, called after each round with its
    number and each setup's bench result so far (harness.measuring.batch.run_batch's until). It
    makes each setup's record as the batch would, compares them at the look's share of
    alpha, says each primary figure's interval on the progress, and remembers why it
    stopped, for the batch block (block())."""

    def __init__(self, budget, made, progress, said, limits=None, clock=None, plan=None):
        """budget: ("repeats", N), ("seconds", S) or None for the default; made: the
        record of setup i (from 0) from its bench result and a batch block; said: a
        look's progress line from its rows, its until_clear block and the round; limits:
        the rounds that run the limits (harness.basics.sequential.LIMITS_RULES; None:
        at the looks); plan: the until_clear block of a stopped batch taken up again,
        whose planned repeats, looks, limits and time spent it goes on with."""
        kind, amount = budget or ("repeats", DEFAULT_BUDGET)
        self.seconds = amount if kind == "seconds" else None
        self.planned = amount if kind == "repeats" else None
        self.made, self.progress, self.said = made, progress, said
        self.clock = clock or time.monotonic
        self.started = self.clock()
        self.stopped, self.repeats = "budget", 0
        self.limits = limits or "looks"
        if plan:
            self.planned, self.seconds = plan["budget"], plan["budget_seconds"]
            self.limits = plan.get("limits") or "every"  # absent: before the choice
            self.started -= plan.get("seconds_spent") or 0

    def programs(self, number):
        """The programs round `number` runs: the limits only where the rule asks."""
        planned = self.planned or MAX_PLANNED
        return round_programs(runs_limits(number, planned, self.limits))

    def limits_rounds(self, first, last):
        """How many of rounds `first` to `last` run the limits, in a batch planned to
        end at `last` (before a time budget's plan, the estimate of it)."""
        return limits_rounds(first, last, last, self.limits)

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

    @staticmethod
    def bounded(fits):
        return min(MAX_PLANNED, max(FEW_REPEATS, fits))

    def fitting(self, elapsed, rounds_done, round_seconds):
        """The most repeats whose rounds to come fit in what the budget has left: a
        round with the limits where the rule runs them in a batch of that many, idbench
        alone elsewhere."""
        next_round = rounds_done + 1
        with_limits, alone = (round_seconds(next_round, round_programs(x)) for x in (True, False))
        fits = rounds_done
        for planned in range(rounds_done + 1, MAX_PLANNED + 1):
            if elapsed + (planned - rounds_done) * alone > self.seconds:
                break
            limited = limits_rounds(rounds_done + 1, planned, planned, self.limits)
            later = limited * with_limits + (planned - rounds_done - limited) * alone
            if elapsed + later <= self.seconds:
                fits = planned
        return fits

    def __call__(self, number, results, round_seconds):
        """Whether the batch stops after round `number`, given each setup's bench result
        so far and the pace of a round's programs (round_seconds, as plan takes it)."""
        planned = self.plan(number, round_seconds)
        self.repeats = number
        if number < FEW_REPEATS:
            return False
        # Between looks, the intervals at the level of the next look, as they narrow.
        look = next_look(number, planned)
        block = {
            "id": "look",
            "until_clear": until_clear_block(planned, look, "clear", limits=self.limits),
        }
        records = [self.made(index, result, block) for index, result in enumerate(results)]
        rows = figure_rows(records)
        self.progress(self.said(rows, block["until_clear"], number))
        if number == look and answered(rows):
            self.stopped = "clear"
            return True
        if number >= planned:
            self.stopped = "budget"
            return True
        if self.seconds is not None and self.no_time_for(number + 1, round_seconds):
            self.stopped = "time"
            return True
        return False

    def no_time_for(self, number, round_seconds):
        """Whether round `number` would end past the time budget, at the pace of its
        programs."""
        elapsed = self.clock() - self.started
        return elapsed + round_seconds(number, self.programs(number)) > self.seconds

    def block(self, stopped=None, repeats=None):
        """The batch block's until_clear entry for the batch as it ended (or, stopped
        "interrupted" after `repeats`, as it was stopped: its plan kept for a resume)."""
        return until_clear_block(
            self.planned,
            self.repeats if repeats is None else repeats,
            stopped or self.stopped,
            self.seconds,
            self.limits,
            seconds_spent=round(self.clock() - self.started, 1),
        )


def planned(until, repeat):
    """The repeats a batch plans: `repeat`, or run until clear, its plan (None before a
    time budget's first round ends)."""
    return until.planned if until else repeat
