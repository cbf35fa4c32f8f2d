"""What bench/simulate --pairs prints: batches of K pairs a round with an intra-round
correlation, run until clear and judged by each test of pairs (harness.basics.stats's
table): the A/A false alarms over all looks, the share of seeds finding a true change of
the ID run of 10 % and of 2×, and the pairs, rounds and minutes they took; then, for the
most pairs and the widest spread, the plans of looks that might answer within the
target's minutes, by the test bench/compare uses for pairs at once."""

import itertools

import numpy as np

from harness.basics.sequential import DEFAULT_BUDGET, LOOKS, SPENDING_POWER, default_budget
from harness.basics.sequential import looks
from harness.basics.stats import ALPHA, PAIRED_TEST, PAIRS_AT_ONCE_TEST, ROUND_MEANS_TEST
from harness.basics.stats import TEST_NAMED
from harness.basics.text import markdown
from harness.worked_out.simulation.model import CHANGED
from harness.worked_out.simulation.pairs import Case, Plan, fixed, until_clear
from harness.shown.simulation.table import WANTED, _percent, with_margin

TESTS = (PAIRED_TEST, ROUND_MEANS_TEST)
FIXED_ROUNDS = (2, 3, 4, 7)  # the rounds of a batch of fixed repeats (--repeat), looked at once
DOUBLED = 1.0  # a plain 2× change, which any rule must call with the pairs a user makes
# The question the plans answer: a true 10 % change found in this share of seeds within
# these minutes (median), the A/A false alarms over all looks at most ALPHA.
TARGET_SHARE, TARGET_MINUTES = 0.80, 5.0
PLANS = (
    Plan(DEFAULT_BUDGET),
    Plan(49),
    Plan(49, 2.0),
    Plan(49, 1.0),
    Plan(49, SPENDING_POWER, 8),
    Plan(56),
    Plan(56, 1.0),
    Plan(70),
)


def _outcomes(case, test, plan, seeds, seed, min_change):
    """The A/A batches, those with a true WANTED change and those with a 2× one."""
    return [until_clear(case, test, c, seeds, seed, plan, min_change) for c in (0, WANTED, DOUBLED)]


def _cells(outcomes, pairs, seeds, round_seconds):
    """A row's cells: false alarms with their margin, the shares found, the medians taken."""
    aa, found, doubled = outcomes
    taken = float(np.median(found.repeats))
    rounds = float(np.median(found.repeats / pairs))
    minutes = f"{rounds * round_seconds / 60:.1f}" if round_seconds else "—"
    return [with_margin(aa.any_verdict, seeds), _percent(found.found), _percent(doubled.found)] + [
        f"{taken:.0f}",
        f"{rounds:.0f}",
        minutes,
    ]


def pairs_lines(pairs, correlations, spreads, seeds, seed, min_change, round_seconds):
    """The table of every case and test, then the table of the plans."""
    pace = f"rounds of {round_seconds:.0f} s" if round_seconds else "no round time, so no minutes"
    lines = [
        f"Batches of K pairs a round run until clear, {seeds} seeds from seed {seed}: the log "
        f"pair ratios of {CHANGED} a true change, a round effect of variance ρσ² and a pair's "
        "own of variance (1 − ρ)σ², σ the pair spread; looked at on the default plan (at most "
        f"{DEFAULT_BUDGET} pairs for one a round, {default_budget(2)} for several, in whole "
        f"rounds; {LOOKS} looks, each spending (n / N) ** {SPENDING_POWER:g} of {ALPHA}), "
        "each judged by the test named, as bench/compare judges. The share of A/A seeds "
        "called changed on any look with its 95 % binomial interval, of seeds finding a true "
        f"change of {WANTED:.0%} and of 2×, and the pairs, rounds and minutes to an answer on "
        f"{WANTED:.0%} (medians), from {pace}:",
        "",
    ]
    head = ["σ", "K", "ρ", "test", "A/A: any look", f"finds {WANTED:.0%}", "finds 2×"]
    head += ["pairs", "rounds", "minutes"]
    rows = []
    for spread, count, correlation, name in itertools.product(spreads, pairs, correlations, TESTS):
        case, plan = Case(count, correlation, spread), Plan(default_budget(count))
        outcomes = _outcomes(case, TEST_NAMED[name], plan, seeds, seed, min_change)
        rows.append(
            [f"{spread:.0%}", str(count), f"{correlation:g}", name]
            + _cells(outcomes, count, seeds, round_seconds)
        )
    lines += markdown(head, rows, ["r", "r", "r", "l"] + ["r"] * 6)
    lines += _plans_lines(pairs, correlations, spreads, seeds, seed, min_change, round_seconds)
    return lines + _fixed_lines(pairs, correlations, spreads, seeds, seed, min_change)


def _plans_lines(pairs, correlations, spreads, seeds, seed, min_change, round_seconds):
    count, spread = max(pairs), max(spreads)
    correlated = [c for c in correlations if c > 0] or list(correlations)
    lines = [
        "",
        f"Plans of looks for K = {count} at σ = {spread:.0%}, judged by {PAIRS_AT_ONCE_TEST} "
        "(the test of pairs at once): the budget in pairs (whole rounds), the spending power "
        "and the looks planned, the pairs each look falls at; the same shares and medians; "
        f"and whether the plan finds {WANTED:.0%} in {TARGET_SHARE:.0%} of seeds within "
        f"{TARGET_MINUTES:g} minutes (median) with at most {ALPHA:.0%} A/A seeds called "
        "changed:",
        "",
    ]
    head = ["budget", "power", "looks", "at pairs", "ρ", "A/A: any look", f"finds {WANTED:.0%}"]
    head += ["finds 2×", "pairs", "rounds", "minutes", "meets"]
    rows = []
    test = TEST_NAMED[PAIRS_AT_ONCE_TEST]
    for plan, correlation in itertools.product(PLANS, correlated):
        whole = plan.rounded(count)
        outcomes = _outcomes(Case(count, correlation, spread), test, plan, seeds, seed, min_change)
        cells = _cells(outcomes, count, seeds, round_seconds)
        minutes = float(np.median(outcomes[1].repeats / count)) * (round_seconds or 0) / 60
        meets = (
            outcomes[0].any_verdict <= ALPHA
            and outcomes[1].found >= TARGET_SHARE
            and round_seconds
            and minutes <= TARGET_MINUTES
        )
        planned = ", ".join(map(str, looks(whole.budget, count, whole.looks)))
        rows.append(
            [str(whole.budget), f"{whole.power:g}", str(whole.looks), planned, f"{correlation:g}"]
            + cells
            + ["yes" if meets else "no"]
        )
    return lines + markdown(head, rows, ["r", "r", "r", "l"] + ["r"] * 8)


def _fixed_lines(pairs, correlations, spreads, seeds, seed, min_change):
    """Batches of fixed rounds of the most pairs at the widest spread, looked at once at
    ALPHA: the share in which each test finds 2× and 10 %."""
    count, spread = max(pairs), max(spreads)
    lines = [
        "",
        f"Batches of a fixed number of rounds of K = {count} at σ = {spread:.0%} (--repeat, not "
        f"until clear), looked at once at {ALPHA}: the share of seeds in which each test finds "
        "a plain 2× change and a true 10 % one (0 where it needs more rounds or pairs):",
        "",
    ]
    head = ["rounds", "pairs", "ρ", "test", "finds 2×", f"finds {WANTED:.0%}"]
    rows = []
    for rounds, correlation, name in itertools.product(FIXED_ROUNDS, correlations, TESTS):
        case, test = Case(count, correlation, spread), TEST_NAMED[name]
        shares = [fixed(case, test, c, rounds, seeds, seed, min_change) for c in (DOUBLED, WANTED)]
        rows.append(
            [str(rounds), str(rounds * count), f"{correlation:g}", name]
            + [_percent(share) for share in shares]
        )
    return lines + markdown(head, rows, ["r", "r", "r", "l", "r", "r"])
