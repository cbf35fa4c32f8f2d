"""The command line of bench/run.sh: its options, checked before anything is built."""

import argparse
import os
import random
from pathlib import Path

from harness.option_values import (
    budget,
    cpu_list,
    cpus_problem,
    machine_name,
    repeat_count,
    seed,
    work_parent,
)
from harness.output_paths import output_file, output_problem, refuse_bad_plot
from harness.setups import bench_presets, numbered_file, setups_of

DESCRIPTION = (
    "Runs idbench and write_limits side by side on the same data, interleaved, and\n"
    "prints a context block (machine, file system, build) and a Markdown table of\n"
    "idbench's figures beside the machine's own limits: the RAW limit (bare writes\n"
    "of a 32 MiB buffer), the ID write limit (one bare write per prepared line) and\n"
    "the ID lookup limit (the dictionary lookup, std::to_chars and one bare write).\n"
    "\n"
    "Several DIRs, several presets (--preset release,libcxx) or both make a batch:\n"
    "every combination of a DIR and a preset is a setup (the presets varying\n"
    "fastest), and the same one may come twice (--preset release,release: an A/A\n"
    "batch, which shows the machine's own noise). Every DIR is checked and every\n"
    "preset built before anything is measured. Each repeat runs every setup once,\n"
    "in an order shuffled anew for each repeat from --seed, so that drift and load\n"
    "fall on all setups alike (--interleave program: each program of every setup\n"
    "back to back instead); the batch ends with the comparison of its setups\n"
    "(the first the baseline), whose verdicts pair repeat i of each setup (see\n"
    "bench/compare --help). With several setups, --json FILE.json writes one record\n"
    "per setup, FILE-1.json, FILE-2.json, ... in the setups' order, tied by their\n"
    "batch block, and --plot FILE.svg one chart of the setups side by side."
)
EPILOG = (
    "Progress goes to standard error: each line names the repeat (k of N), the setup\n"
    "and the time elapsed, and from the end of the first setup's repeat on, the time\n"
    "left. The context block and the table to standard output. Every --json file\n"
    "and the --plot chart must be creatable (a writable directory with 4 MiB free,\n"
    "not under /proc or /sys) before anything is built. Exit status: 0 done, 1 a run\n"
    "or the build failed, or an output could not be written at the end (a full\n"
    "disk): a record is then written to the system's temporary directory instead,\n"
    "and the message names the file; a chart that cannot be written whole leaves\n"
    "the old one as it was. 2 bad arguments (refused before anything is built or\n"
    "measured) or a DIR without the room the disk sink needs (refused once the\n"
    "builds are done, before anything is measured), 130 interrupted."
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
            help="runs of each, interleaved; the table shows medians, and with more than one "
            "repeat the minimum and maximum too; 5 or more let bench/compare give a "
            "verdict; at most 1000, 60 hours of measuring a setup on the null sink "
            "(default: 5)",
        ),
    ),
    (
        "--until-clear",
        dict(
            action="store_true",
            help="with several setups: measure round by round until the verdict on the ID run "
            "is clear, or the --budget is spent (docs/bench.md)",
        ),
    ),
    (
        "--budget",
        dict(
            type=budget,
            default=None,
            metavar="N|TIME",
            help="with --until-clear: at most N repeats, or a time such as 40min or 2h "
            "(default: 20 repeats)",
        ),
    ),
    (
        "--sink",
        dict(
            choices=("disk", "null"),
            default="disk",
            help="disk: real files in DIR, which needs about 7.3 GB free (default); null: every "
            "output file is a link to /dev/null, which leaves the system calls and the "
            "programs' own cost",
        ),
    ),
    (
        "--sync",
        dict(
            action="store_true",
            help="disk sink only: also time an fsync of test-raw.dat while idbench waits at its "
            "pause and of test-id.dat once it has ended, and of the RAW limit's file after "
            "it, so that the table has a row 'RAW, until on disk'. The ID run, and the ID "
            "limits, which get the same sync before them, then start on a disk with no "
            "writeback pending",
        ),
    ),
    (
        "--json",
        dict(
            type=output_file,
            metavar="FILE",
            help="also write the whole record (context, every repeat, medians, minima, maxima, "
            "ratios and the progress lines) as JSON to FILE; written only once complete",
        ),
    ),
    (
        "--plot",
        dict(
            type=output_file,
            metavar="FILE.svg",
            help="also draw where each run's time goes as an SVG chart with gnuplot "
            "(Debian: gnuplot-nox); the name must end in .svg",
        ),
    ),
    (
        "--preset",
        dict(
            default="release",
            metavar="NAME[,NAME...]",
            help="the CMake preset to build and measure, for example libcxx for clang++ with "
            "libc++; several, separated by commas, make a batch (default: release)",
        ),
    ),
    (
        "--seed",
        dict(
            type=seed,
            default=None,
            metavar="N",
            help="the seed of the order in which each repeat runs the setups (interleaved by "
            "program: each program's setups); the record "
            "keeps it, so a batch's order can be made again (default: a new one each run)",
        ),
    ),
    (
        "--machine",
        dict(
            type=machine_name,
            default=None,
            metavar="NAME",
            help="the name of the machine in the record, by which bench/compare groups records "
            "and the fleet (bench/fleet) files them, in RESULTS/NAME/: one file name, without "
            "'/' or control characters (default: the host name)",
        ),
    ),
    (
        "--cpus",
        dict(
            type=cpu_list,
            default=None,
            metavar="LIST",
            help="pin idbench and write_limits (not the harness) to these CPUs, numbers and "
            "ranges as taskset -c takes them (3, 2,3 or 2-3), so that they run there and "
            "nowhere else; other work may still run there too, so pin to CPUs kept quiet. A "
            "CPU that does not exist or that this process may not use is refused. The "
            "context block and the record keep them as pinned_cpus (default: not pinned, "
            "any CPU). Measured under a planted load (docs/bench.md): pinned to the CPU the "
            "load lands on, the ID run's pairs in an A/A batch spread two to three times as "
            "much as not pinned, so it is not the default",
        ),
    ),
    (
        "--interleave",
        dict(
            choices=("setup", "program"),
            default="setup",
            help="how a batch's repeat runs its setups. setup: each setup's programs together, "
            "the setups in a shuffled order, so a pair is a whole setup apart (default); "
            "program: each program (idbench, the RAW limit, the ID write limit, the ID lookup "
            "limit) of every setup back to back, the setups in an order shuffled for each "
            "program, so a pair is one program apart. On the disk sink each ID limit then "
            "gets its own uncounted RAW limit before it. The batch block keeps what ran when. "
            "Measured under a planted load (docs/bench.md): the RAW limit's pairs spread far "
            "less by program, the ID run's less by a margin three batches cannot tell from "
            "chance, the ID limits' no less; so setup stays the default",
        ),
    ),
    (
        "dirs",
        dict(
            nargs="*",
            type=work_parent,
            metavar="DIR",
            help="where to work (default: the current directory, as idbench itself writes); "
            "the files are made in a new directory inside it and removed at the end; "
            "several make a batch",
        ),
    ),
)


def parser():
    made = argparse.ArgumentParser(
        prog="bench/run.sh",
        formatter_class=argparse.RawDescriptionHelpFormatter,
        description=DESCRIPTION,
        epilog=EPILOG,
    )
    for name, keywords in OPTIONS:
        made.add_argument(name, **keywords)
    return made


def parse_args(argv):
    made = parser()
    args = made.parse_args(argv)
    args.presets = args.preset.split(",")
    _refuse_unknown_presets(made, args.presets)
    refuse_bad_plot(made, args.plot)
    _refuse_unusable_cpus(made, args.cpus)
    if args.sync and args.sink != "disk":
        made.error(
            "argument --sync: only with --sink disk (the null sink writes nothing " "to sync)"
        )
    args.setups = setups_of(args.dirs or [Path.cwd()], args.presets)
    _refuse_bad_until_clear(made, args, argv)
    if args.json:
        _refuse_unwritable_records(made, args.json, len(args.setups), args.plot)
    if args.seed is None:
        args.seed = random.SystemRandom().randrange(2**32)
    return args


def _refuse_bad_until_clear(made, args, argv):
    """--until-clear compares setups, so needs two or more, and takes its repeats from
    --budget."""
    if args.budget and not args.until_clear:
        made.error("argument --budget: only with --until-clear")
    if args.until_clear and len(args.setups) < 2:
        made.error("argument --until-clear: needs two setups or more to compare")
    if args.until_clear and any(a.split("=")[0] == "--repeat" for a in argv):
        made.error("argument --until-clear: takes its repeats from --budget, not --repeat")


def _refuse_unknown_presets(made, presets):
    known = bench_presets()
    for preset in presets:
        if preset not in known:
            made.error(
                f"argument --preset: unknown preset '{preset}' (choose from {', '.join(known)})"
            )


def _refuse_unusable_cpus(made, cpus):
    allowed = os.sched_getaffinity(0)
    problem = cpus and cpus_problem(cpus, os.cpu_count() or max(allowed) + 1, allowed)
    if problem:
        made.error(f"argument --cpus: {problem}")


def _refuse_unwritable_records(made, path, count, plot):
    """Every setup's record must be creatable, and none may be the chart."""
    records = [numbered_file(path, n, count) for n in range(1, count + 1)]
    for record in records:
        problem = output_problem(record)
        if problem:
            made.error(f"argument --json: {problem}")
    if plot in records:
        made.error("--json and --plot name the same file")
