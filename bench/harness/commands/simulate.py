"""bench/simulate: what a comparison can see, measured by simulation. Thousands of
made-up comparisons, paired (two setups of one batch) and unpaired (two records made
one after the other), each judged by bench/compare's own statistics (harness.basics.stats):
how often an A/A comparison calls any figure faster or slower, and how often a true
change of the ID run is found.

The machine is modelled from given records: each figure's scatter from their repeats,
a steady ramp over the whole measuring time and a step at a random moment."""

import argparse
import sys

from harness import ROOT
from harness.basics.atomic import printed
from harness.commands.help_format import command_parser
from harness.commands.option_values import percentage
from harness.recorded.record import RecordError, load
from harness.basics.stats import MIN_CHANGE
from harness.worked_out.simulation.model import DEFAULT_RAMP, DEFAULT_STEP, machine_of
from harness.worked_out.simulation.model import CHANGED, round_seconds
from harness.shown.simulation.minutes import minutes_lines
from harness.shown.pairs_at_once import agreement_lines
from harness.shown.simulation.pairs import pairs_lines
from harness.shown.simulation.table import report

# The committed A/A batch: only the same setup twice shows the machine's scatter alone
# (two builds' pair ratios carry the builds' own scatter too).
DEFAULT_BATCHES = (("docs/batch-aa-1.json", "docs/batch-aa-2.json"),)


def _batch(text):
    parts = text.split(",")
    if len(parts) != 2 or not all(parts):
        raise argparse.ArgumentTypeError(f"needs two records, A.json,B.json, not '{text}'")
    return tuple(parts)


def _count(text):
    if not text.isdigit() or not 10 <= int(text) <= 100_000:
        raise argparse.ArgumentTypeError(f"must be a whole number from 10 to 100000, not '{text}'")
    return int(text)


def _round_seconds(text):
    if text == "batch":
        return text
    parts = text.split(",")
    try:
        seconds = tuple(float(part) for part in parts)
    except ValueError:
        seconds = ()
    if len(seconds) != 2 or not all(0 < s <= 86400 for s in seconds) or seconds[1] > seconds[0]:
        raise argparse.ArgumentTypeError(
            "needs a round's seconds with the limits and without, S1,S2 (each above 0, at "
            f"most 86400, S2 at most S1), not '{text}'"
        )
    return seconds


def _listed(value, name):
    """A comma-separated list of values, each as `value` takes it (a ValueError refuses)."""

    def parse(text):
        try:
            found = [value(part) for part in text.split(",")]
        except (ValueError, argparse.ArgumentTypeError):
            found = []
        if not found:
            raise argparse.ArgumentTypeError(f"needs {name}, comma-separated, not '{text}'")
        return tuple(found)

    return parse


def _pairs(text):
    if not text.isdigit() or not 1 <= int(text) <= 64:
        raise ValueError(text)
    return int(text)


def _correlation(text):
    if not 0 <= float(text) < 1:
        raise ValueError(text)
    return float(text)


def _seconds(text):
    if not 0 < float(text) <= 86400:
        raise argparse.ArgumentTypeError(f"must be seconds above 0, at most 86400, not '{text}'")
    return float(text)


DESCRIPTION = """\
Measures by simulation what bench/compare can see: how often A/A comparisons
call a figure changed (with its binomial margin), how often a true change of the
ID run is found, at fixed repeats and run until clear (fixed seeds). With
--pairs: batches of K pairs a round with an intra-round correlation, run until
clear, judged by each test of pairs, and the plans of looks for the most pairs."""


def main(argv):
    parser = command_parser(
        "bench/simulate",
        DESCRIPTION,
        "docs/bench/statistics.md#what-a-comparison-can-see",
        "bench/simulate [--batch A.json,B.json ...] [--seeds N] [--ramp PERCENT]\n"
        "       [--step PERCENT] [--min-change PERCENT] [--round S1,S2|batch]\n"
        "       [--pairs K,...] [--correlation R,...] [--spread PCT,...]\n"
        "       [--round-alone S]",
        "0 done, 2 a bad record or option, or a batch that is not A/A",
    )
    parser.add_argument(
        "--batch",
        type=_batch,
        action="append",
        metavar="PAIR",
        help="an A/A batch's records, A.json,B.json (again: more)",
    )
    parser.add_argument(
        "--seeds", type=_count, default=1000, metavar="N", help="comparisons per cell (1000)"
    )
    parser.add_argument(
        "--ramp",
        type=percentage,
        default=DEFAULT_RAMP,
        metavar="PERCENT",
        help=f"the drift, first repeat to last ({DEFAULT_RAMP:.0%})".replace("%", "%%"),
    )
    parser.add_argument(
        "--step",
        type=percentage,
        default=DEFAULT_STEP,
        metavar="PERCENT",
        help=f"a step up or down at a random moment ({DEFAULT_STEP:.0%})".replace("%", "%%"),
    )
    parser.add_argument(
        "--min-change",
        type=percentage,
        metavar="PERCENT",
        help="the minimum change (default: bench/compare's)",
    )
    parser.add_argument(
        "--round",
        type=_round_seconds,
        metavar="S1,S2",
        dest="round_seconds",
        help="also minutes until clear (batch: its rounds' times)",
    )
    _pairs_options(parser)
    args = parser.parse_args(argv)
    names = args.batch or DEFAULT_BATCHES
    try:
        pairs = [tuple(load(_from_root(name)) for name in pair) for pair in names]
    except RecordError as error:
        print(f"bench/simulate: {error}", file=sys.stderr)
        return 2
    # A batch's scatter stands for the machine's alone, the defaults' as a given one's.
    for pair, given in zip(pairs, names):
        problem = not_aa(pair)
        if problem:
            print(
                f"bench/simulate: --batch {','.join(given)}: not an A/A batch: {problem}",
                file=sys.stderr,
            )
            return 2
    machine = machine_of(pairs, args.ramp, args.step)
    if args.pairs:
        lines = (agreement_lines(names, pairs) if args.batch else []) + _pairs_table(args, machine)
        printed("bench/simulate", "\n".join(lines), sys.stdout)
        return 0
    lines = report(names, pairs, machine, args.seeds, 1, args.min_change)
    if args.round_seconds:
        seconds = round_seconds(pairs) if args.round_seconds == "batch" else args.round_seconds
        lines += minutes_lines(machine, args.seeds, 1, args.min_change, seconds)
    printed("bench/simulate", "\n".join(lines), sys.stdout)
    return 0


def _pairs_table(args, machine):
    """The lines of --pairs: the spreads given, or the batches' pair spread of the ID run."""
    spreads = args.pair_spread or (machine.pair_scatter[CHANGED],)
    correlations, seconds = args.round_correlation, args.round_alone
    return pairs_lines(args.pairs, correlations, spreads, args.seeds, 1, min_change(args), seconds)


def _pairs_options(parser):
    """The options of batches of several pairs a round (--pairs)."""
    parser.add_argument(
        "--pairs",
        type=_listed(_pairs, "pairs a round from 1 to 64"),
        metavar="K,...",
        help="simulate batches of K pairs a round instead",
    )
    parser.add_argument(
        "--correlation",
        type=_listed(_correlation, "correlations from 0 to below 1"),
        default=(0.0,),
        dest="round_correlation",
        metavar="R,...",
        help="with --pairs: the intra-round correlations (0)",
    )
    parser.add_argument(
        "--spread",
        type=_listed(percentage, "percentages from 0 to 100"),
        dest="pair_spread",
        metavar="PCT,...",
        help="with --pairs: the pair ratios' spreads (the batches')",
    )
    parser.add_argument(
        "--round-alone",
        type=_seconds,
        metavar="S",
        help="with --pairs: a round's seconds, for the minutes",
    )


def min_change(args):
    return MIN_CHANGE if args.min_change is None else args.min_change


def not_aa(pair):
    """Why a pair of records is not an A/A batch (one setup measured twice in one
    batch), or None when it is."""
    blocks = [record.get("batch") for record in pair]
    if not all(blocks):
        return "a record of no batch: an A/A batch's two records are of one bench/run.sh run"
    if blocks[0]["id"] != blocks[1]["id"]:
        return f"the records are of two batches ({blocks[0]['id']}, {blocks[1]['id']})"
    if blocks[0]["setup"] == blocks[1]["setup"]:
        return f"both records are setup {blocks[0]['setup']} of the batch"
    setups = [block["setups"][block["setup"] - 1] for block in blocks]
    if setups[0] != setups[1]:
        return (
            f"its setups differ ({setups[0]}, {setups[1]}): an A/A batch measures one setup "
            f"twice (bench/run.sh --preset {setups[0]},{setups[0]})"
        )
    return None


def _from_root(name):
    """A default record is found from the project's root, wherever the command runs."""
    path = ROOT / name
    return path if name in {n for pair in DEFAULT_BATCHES for n in pair} else name


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
