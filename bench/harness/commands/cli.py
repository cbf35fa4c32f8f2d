"""The command line of bench/run.sh: its options, checked before anything is built."""

import argparse
import random
import tempfile
from pathlib import Path

from harness.commands.cpu_options import CPU_OPTIONS, refuse_unusable_cpus
from harness.commands.disk_options import DISK_OPTIONS, refuse_bad_disk_options
from harness.commands.help_format import command_parser
from harness.commands.option_values import (
    budget,
    machine_name,
    repeat_count,
    seed,
    sink_list,
    unknown_option,
    work_parent,
)
from harness import Refused
from harness.basics.atomic import special_kind
from harness.basics.output_paths import (
    OUTPUT_RULE,
    directory_problem,
    is_standard_output,
    output_file,
    output_problem,
    refuse_bad_plot,
)
from harness.recorded.record import RecordError
from harness.basics.sequential import LIMITS_RULES
from harness.measuring.resume import batch_records, resumed_args
from harness.measuring.setups import bench_presets, build_dir, numbered_file, setups_of
from harness.commands.until_clear_options import until_clear_problem

DESCRIPTION = """\
Runs idbench beside write_limits (the machine's own limits) on the same data,
interleaved, and prints the context and a table of the figures; several DIRs,
presets or sinks make a batch of setups, set side by side as bench/compare does.
"""
DESCRIPTION += OUTPUT_RULE
USAGE = """\
bench/run.sh [--repeat N] [--sink disk|null|null,disk] [--sync]
       [--json FILE] [--plot FILE.svg] [--preset P[,P...]] [--seed N]
       [--machine NAME] [--cpus LIST] [--interleave HOW] [--pairs K]
       [--until-clear [--budget N|TIME]] [--limits WHEN]
       [--durable [--durable-seconds S]] [--resume RECORD] [DIR ...]"""
EXITS = (
    "0 done, 1 a run or build failed, 2 bad arguments, 130 interrupted,\n"
    "143 terminated, 129 hung up (a stopped run keeps every finished repeat)"
)
# Every option and the DIRs, in the order --help lists them: the name and
# argparse.add_argument's keywords.
OPTIONS = (
    (
        "--repeat",
        dict(
            type=repeat_count,
            default=5,
            metavar="N",
            help="repeats of each setup, up to 1000 (default: 5)",
        ),
    ),
    (
        "--until-clear",
        dict(
            action="store_true",
            help="repeat until the ID run's verdict is clear",
        ),
    ),
    (
        "--budget",
        dict(
            type=budget,
            default=None,
            metavar="N|TIME",
            help="for --until-clear: N repeats or a time (2h; default 20)",
        ),
    ),
    (
        "--limits",
        dict(
            choices=LIMITS_RULES,
            metavar="WHEN",
            help="once (after the answer; --until-clear's), looks, every",
        ),
    ),
    (
        "--sink",
        dict(
            type=sink_list,
            metavar="SINK[,SINK]",
            default="disk",
            help="disk: files in DIR (default), null: /dev/null, or both",
        ),
    ),
    *DISK_OPTIONS,
    (
        "--json",
        dict(
            type=output_file,
            metavar="FILE",
            help="also write the record (FILE-N.json for each setup)",
        ),
    ),
    (
        "--plot",
        dict(
            type=output_file,
            metavar="FILE.svg",
            help="also draw the chart as SVG (gnuplot)",
        ),
    ),
    (
        "--preset",
        dict(
            default="release",
            metavar="P[,P...]",
            help="the CMake presets; several make a batch (release)",
        ),
    ),
    (
        "--seed",
        dict(
            type=seed,
            default=None,
            metavar="N",
            help="the seed of each repeat's order (default: a new one)",
        ),
    ),
    (
        "--machine",
        dict(
            type=machine_name,
            default=None,
            metavar="NAME",
            help="the machine's name in the record (default: host)",
        ),
    ),
    *CPU_OPTIONS,
    (
        "--resume",
        dict(
            metavar="RECORD",
            help="go on with a stopped batch (its seed, options, chart)",
        ),
    ),
    (
        "dirs",
        dict(
            nargs="*",
            type=work_parent,
            metavar="DIR",
            help="where to work (default: .); several make a batch",
        ),
    ),
)


def parser():
    made = command_parser(
        "bench/run.sh", DESCRIPTION, "docs/bench/running.md#running", USAGE, EXITS
    )
    for name, keywords in OPTIONS:
        made.add_argument(name, **keywords)
    return made


def given_options(argv):
    """The options argv gives itself (no defaults), by dest."""
    made = parser()
    for action in made._actions:
        action.default = argparse.SUPPRESS
    return vars(made.parse_args(argv))


def _refuse_unknown_options(made, argv):
    """An option bench/run.sh does not have is named first, before any value it seemed
    to take is refused as something else (a DIR)."""
    unknown = unknown_option([n for action in made._actions for n in action.option_strings], argv)
    if unknown:
        made.error(f"unrecognized arguments: {unknown} (see bench/run.sh --help)")


def parse_args(argv):
    made = parser()
    _refuse_unknown_options(made, argv)
    args = made.parse_args(argv)
    args.resumed = None
    if args.resume:
        _resume(made, args, given_options(argv))
    args.presets = args.preset.split(",")
    _refuse_unknown_presets(made, args.presets)
    refuse_bad_plot(made, args.plot)
    refuse_bad_disk_options(made, args)
    args.setups = setups_of(args.dirs or [Path.cwd()], args.presets, args.sink)
    refuse_unusable_cpus(made, args)
    if is_standard_output(args.json) and is_standard_output(args.plot):
        made.error("argument --plot: - is standard output, and so is --json")
    if is_standard_output(args.json) and len(args.setups) > 1:
        made.error("argument --json: - is one record, and a batch of several setups has one each")
    problem = until_clear_problem(args, argv)
    if problem:
        made.error(problem)
    if args.json and not is_standard_output(args.json):
        _refuse_unwritable_records(made, args.json, len(args.setups), args.plot)
    _refuse_unwritable_places(made, args)
    if args.seed is None:
        args.seed = random.SystemRandom().randrange(2**32)
    return args


def _resume(made, args, given):
    """args from the record --resume names; a usage error (exit 2) with the reason when
    it cannot be resumed."""
    try:
        args.resumed = batch_records(args.resume)
    except (RecordError, Refused) as error:
        made.error(f"argument --resume: {error}")
    problem = resumed_args(args, given, args.dirs)
    if problem:
        made.error(f"argument --resume: {problem}")


def _refuse_unknown_presets(made, presets):
    known = bench_presets()
    for preset in presets:
        if preset not in known:
            made.error(
                f"argument --preset: unknown preset '{preset}' (choose from {', '.join(known)})"
            )


def _refuse_unwritable_places(made, args):
    """Every directory the run writes into can be written, before anything is built:
    each DIR (the current directory without one), each preset's build and, without a
    --json file, the temporary directory that keeps the records of a stopped run."""
    for directory in dict.fromkeys(setup.dir for setup in args.setups):
        problem = directory_problem(directory)
        if problem and not args.dirs:
            problem += " (without a DIR it works in the current directory)"
        if problem:
            made.error(f"argument DIR: {problem}")
    for preset in dict.fromkeys(args.presets):
        where = build_dir(preset)
        existing = next(path for path in (where, *where.parents) if path.exists())
        problem = directory_problem(existing)
        if problem:
            made.error(f"argument --preset: the {preset} build goes in {where}: {problem}")
    if not args.json or is_standard_output(args.json) or special_kind(args.json):
        problem = directory_problem(Path(tempfile.gettempdir()))
        if problem:
            made.error(f"the temporary directory keeps a stopped run's records: {problem}")


def _refuse_unwritable_records(made, path, count, plot):
    """Every setup's record must be creatable, and none may be the chart."""
    records = [numbered_file(path, n, count) for n in range(1, count + 1)]
    for record in records:
        problem = output_problem(record)
        if problem:
            made.error(f"argument --json: {problem}")
    if plot in records:
        made.error("--json and --plot name the same file")
