"""bench/run.sh's options of where and how the setups run: --cpus, --interleave and
--pairs; the way a batch that asks for none takes, and the combinations refused."""

import os

from harness.commands.option_values import cpu_list, cpus_problem, pair_count
from harness.measuring.ways import WAYS, default_way, most_pairs

# bench/run.sh's entries (see harness.commands.cli.OPTIONS), in the order --help lists them.
CPU_OPTIONS = (
    (
        "--cpus",
        dict(
            type=cpu_list,
            default=None,
            metavar="LIST",
            help="pin idbench and the limits to CPUs (as taskset -c)",
        ),
    ),
    (
        "--interleave",
        dict(
            choices=tuple(WAYS),
            metavar="HOW",
            default=None,
            help="setup, program: one at a time; duet: at once (see docs)",
        ),
    ),
    (
        "--pairs",
        dict(
            type=pair_count,
            default=None,
            metavar="K",
            help="in duet: pairs at once (default: all the CPUs hold)",
        ),
    ),
)


def refuse_unusable_cpus(made, args):
    """--cpus the machine has and this process may use, and the way of interleaving
    (the default's, with its line, when none is asked for) with the CPUs it needs."""
    allowed, cpus = os.sched_getaffinity(0), args.cpus
    problem = cpus and cpus_problem(cpus, os.cpu_count() or max(allowed) + 1, allowed)
    if problem:
        made.error(f"argument --cpus: {problem}")
    count = len(args.setups)
    args.interleave_line = None
    if args.interleave is None:
        args.interleave, pairs, args.interleave_line = default_way(args.setups, cpus)
        args.pairs = args.pairs or pairs
    if args.pairs and args.interleave != "duet":
        made.error("argument --pairs: only in duet (--interleave duet), which runs setups at once")
    if args.interleave == "duet":
        args.pairs = args.pairs or max(1, most_pairs(count, cpus))
    if problem := WAYS[args.interleave].made(args.pairs).problem(count, cpus):
        made.error(problem)  # in duet, a CPU for each setup's run of each pair
