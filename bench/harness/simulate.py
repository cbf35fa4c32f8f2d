"""bench/simulate: what a comparison can see, measured by simulation. Thousands of
made-up comparisons, paired (two setups of one batch) and unpaired (two records made
one after the other), each judged by bench/compare's own statistics (harness.stats):
how often an A/A comparison calls any figure faster or slower, and how often a true
change of the ID run is found.

The machine is modelled from given records: each figure's scatter from their repeats,
a steady ramp over the whole measuring time and a step at a random moment."""

import argparse
import sys
import textwrap

from harness import ROOT
from harness.option_values import percentage
from harness.record import RecordError, load
from harness.simulate_model import DEFAULT_RAMP, DEFAULT_STEP, machine_of
from harness.simulate_table import CHANGES, REPEATS, WANTED, WANTED_SHARE, report
from harness.stats import ALPHA

DEFAULT_BATCHES = (
    ("docs/batch-aa-1.json", "docs/batch-aa-2.json"),
    ("docs/batch-builds-1.json", "docs/batch-builds-2.json"),
)


def _batch(text):
    parts = text.split(",")
    if len(parts) != 2 or not all(parts):
        raise argparse.ArgumentTypeError(f"needs two records, A.json,B.json, not '{text}'")
    return tuple(parts)


def _count(text):
    if not text.isdigit() or not 10 <= int(text) <= 100_000:
        raise argparse.ArgumentTypeError(f"must be a whole number from 10 to 100000, not '{text}'")
    return int(text)


DESCRIPTION = (
    textwrap.fill(
        "Measures by simulation what bench/compare can see on this machine: for a paired "
        "comparison (two setups of one batch) and an unpaired one (two records made one "
        f"after the other), at {', '.join(map(str, REPEATS))} repeats, the share of A/A "
        "comparisons (no change at all) in which any figure is called changed, with its "
        "binomial margin, and the share in which a true change of "
        f"{', '.join(f'{c:.0%}' for c in CHANGES)} of the ID run is found (called slower); "
        "the same for a paired batch run until clear (bench/run.sh --until-clear, its "
        "default budget), with the repeats it took; the repeats needed to find "
        f"{WANTED:.0%} in {WANTED_SHARE:.0%} of seeds; the change of the ID run in the given "
        "A/A batches, which the default minimum change is no smaller than; and how far "
        f"separate records drift: the smallest change beyond which A/A verdicts stay within "
        f"{ALPHA:.0%}.",
        width=86,
    )
    + """

Every comparison is judged by bench/compare's own statistics. The machine is modelled
from the records given with --batch: the scatter of each figure's pair ratios (the
paired comparisons) and of each record's repeats (the unpaired ones), both as the
standard deviation of their logarithms; on top of them a steady ramp over the whole
measuring time (--ramp) and a step up or down at a random moment (--step). To model
another machine state, give A/A batches measured under it (bench/run.sh --preset
release,release), for example pinned or interleaved by program.

The seeds are fixed, so the table is printed the same each time. Exit status: 0 done;
2 a record that is missing or not a bench record, or a bad option."""
)


def main(argv):
    parser = argparse.ArgumentParser(
        prog="bench/simulate",
        description=DESCRIPTION,
        formatter_class=argparse.RawDescriptionHelpFormatter,
    )
    parser.add_argument(
        "--batch",
        type=_batch,
        action="append",
        metavar="A.json,B.json",
        help="two records of one batch to model the scatter from; again for more "
        "(default: " + "; ".join(",".join(pair) for pair in DEFAULT_BATCHES) + ")",
    )
    parser.add_argument(
        "--seeds", type=_count, default=1000, metavar="N", help="comparisons per cell (1000)"
    )
    parser.add_argument(
        "--ramp",
        type=percentage,
        default=DEFAULT_RAMP,
        metavar="PERCENT",
        help=f"the drift from the first repeat to the last ({DEFAULT_RAMP:.0%})".replace("%", "%%"),
    )
    parser.add_argument(
        "--step",
        type=percentage,
        default=DEFAULT_STEP,
        metavar="PERCENT",
        help=f"the step, up or down, at a random moment ({DEFAULT_STEP:.0%})".replace("%", "%%"),
    )
    parser.add_argument(
        "--min-change",
        type=percentage,
        metavar="PERCENT",
        help="the minimum change (default: bench/compare's)",
    )
    args = parser.parse_args(argv)
    names = args.batch or DEFAULT_BATCHES
    try:
        pairs = [tuple(load(_from_root(name)) for name in pair) for pair in names]
    except RecordError as error:
        print(f"bench/simulate: {error}", file=sys.stderr)
        return 2
    machine = machine_of(pairs, args.ramp, args.step)
    print("\n".join(report(names, pairs, machine, args.seeds, 1, args.min_change)))
    return 0


def _from_root(name):
    """A default record is found from the project's root, wherever the command runs."""
    path = ROOT / name
    return path if name in {n for pair in DEFAULT_BATCHES for n in pair} else name


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
