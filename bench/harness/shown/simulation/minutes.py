"""What bench/simulate --round prints: a batch run until clear with the limits in every
round against with them in the first round and at the looks only, and once after
idbench's rounds: its A/A false alarms over all looks, the share of seeds finding a true
change of the ID run, and the minutes it takes, from the seconds of a round with the
limits and without."""

import numpy as np

from harness.basics.sequential import DEFAULT_BUDGET, LIMITS_RULES
from harness.basics.stats import MIN_CHANGE
from harness.basics.text import markdown
from harness.worked_out.simulation.model import CHANGED
from harness.worked_out.simulation.sequential import until_clear
from harness.shown.simulation.table import WANTED, _percent, with_margin


def limits_rows(machine, seeds, seed, min_change, round_seconds):
    """For a batch run until clear under each rule of the limits' rounds: the share of
    A/A seeds with any figure called changed on any look, of seeds finding the WANTED
    change, the repeats they took, the rounds that ran the limits (a round of the limits
    alone among them) and, from the seconds of a round with the limits and without, the
    minutes (median and 90th percentile)."""
    rows = []
    for rule in LIMITS_RULES[::-1]:
        aa = until_clear(machine, 0.0, seeds, seed, min_change, limits=rule)
        run = until_clear(machine, WANTED, seeds, seed, min_change, limits=rule)
        minutes = run.minutes(round_seconds) if round_seconds else None
        rows.append(
            dict(
                limits=rule,
                aa=aa.any_verdict,
                found=run.found,
                took=(float(np.median(run.repeats)), float(np.percentile(run.repeats, 90))),
                with_limits=float(np.median(run.with_limits + run.limits_after)),
                minutes=(
                    (float(np.median(minutes)), float(np.percentile(minutes, 90)))
                    if minutes is not None
                    else None
                ),
            )
        )
    return rows


def minutes_lines(machine, seeds, seed, min_change, round_seconds):
    """The table of a batch run until clear under each rule of the limits' rounds: what
    it calls, finds, and takes."""
    min_change = MIN_CHANGE if min_change is None else min_change
    if round_seconds:
        with_limits, without = round_seconds
        pace = f"rounds of {with_limits:.0f} s with the limits and {without:.0f} s without"
    else:
        pace = "no round times (the records lack the wall clock of a round), so no minutes"
    lines = [
        "",
        f"A batch run until clear (at most {DEFAULT_BUDGET} repeats), the limits in every "
        "round (--limits every), in the first round and at the looks (--limits looks), or "
        "once in a round of their own after idbench's (--limits once): "
        "the share of A/A seeds with any figure called changed on any look, with its 95 % "
        f"binomial interval; of seeds finding a true change of {CHANGED} of {WANTED:.0%}; "
        "the repeats they took and the rounds of them that ran the limits (medians); and "
        f"the minutes they took (median, 90th percentile), from {pace}:",
        "",
    ]
    head = ["limits", "A/A: any verdict", f"finds {WANTED:.0%}", "repeats taken"]
    head += ["rounds with the limits", "minutes"]
    rows = []
    for row in limits_rows(machine, seeds, seed, min_change, round_seconds):
        minutes = row["minutes"]
        rows.append(
            [row["limits"], with_margin(row["aa"], seeds), _percent(row["found"])]
            + [f"{row['took'][0]:.0f}, {row['took'][1]:.0f}", f"{row['with_limits']:.0f}"]
            + [f"{minutes[0]:.1f}, {minutes[1]:.1f}" if minutes else "—"]
        )
    return lines + markdown(head, rows, ["l", "r", "r", "r", "r", "r"])
