"""The command line of bench/run.sh: its options, checked before anything is built."""

import argparse
import json
import os
import re
import shutil
from pathlib import Path

from harness import ROOT


def _positive_int(text):
    if not re.fullmatch(r"[1-9][0-9]*", text):
        raise argparse.ArgumentTypeError(f"must be a whole number of at least 1, not '{text}'")
    return int(text)


def _output_file(text):
    """A file that can be made: its directory exists and is writable."""
    if not text or text.startswith("-"):
        raise argparse.ArgumentTypeError(f"needs a file name, not '{text}'")
    path = Path(text).expanduser().absolute()
    if path.is_dir():
        raise argparse.ArgumentTypeError(f"{text} is a directory, not a file")
    if not path.parent.is_dir():
        raise argparse.ArgumentTypeError(f"{text}: no such directory: {path.parent}")
    if not os.access(path.parent, os.W_OK) or (path.exists() and not os.access(path, os.W_OK)):
        raise argparse.ArgumentTypeError(f"{text} cannot be written")
    return path


def _work_parent(text):
    path = Path(text).expanduser().absolute()
    if not path.is_dir():
        raise argparse.ArgumentTypeError(f"no such directory: {text}")
    if not os.access(path, os.W_OK | os.X_OK):
        raise argparse.ArgumentTypeError(f"{text} cannot be written")
    return path


def bench_presets():
    """The configure presets that build the bench: every visible one but Windows's."""
    presets = json.loads((ROOT / "CMakePresets.json").read_text(encoding="utf-8"))
    return [
        preset["name"]
        for preset in presets["configurePresets"]
        if not preset.get("hidden") and "toolchainFile" not in preset
    ]


def parse_args(argv):
    parser = argparse.ArgumentParser(
        prog="bench/run.sh",
        formatter_class=argparse.RawDescriptionHelpFormatter,
        description=(
            "Runs idbench and write_limits side by side on the same data, interleaved, and\n"
            "prints a context block (machine, file system, build) and a Markdown table of\n"
            "idbench's figures beside the machine's own limits: the RAW limit (bare writes\n"
            "of a 32 MiB buffer), the ID write limit (one bare write per prepared line) and\n"
            "the ID lookup limit (the dictionary lookup, std::to_chars and one bare write)."
        ),
        epilog=(
            "Progress goes to standard error; the context block and the table to standard\n"
            "output. Exit status: 0 done, 1 a run or the build failed, 2 bad arguments\n"
            "(refused before anything is built or measured), 130 interrupted."
        ),
    )
    parser.add_argument(
        "--repeat",
        type=_positive_int,
        default=5,
        metavar="N",
        help="runs of each, interleaved; the table shows medians, and with more than one "
        "repeat the minimum and maximum too; 5 or more let bench/compare give a "
        "verdict (default: 5)",
    )
    parser.add_argument(
        "--sink",
        choices=("disk", "null"),
        default="disk",
        help="disk: real files in DIR, which needs about 7.3 GB free (default); null: every "
        "output file is a link to /dev/null, which leaves the system calls and the "
        "programs' own cost",
    )
    parser.add_argument(
        "--sync",
        action="store_true",
        help="disk sink only: also time an fsync of test-raw.dat while idbench waits at its "
        "pause and of test-id.dat once it has ended, and of the RAW limit's file after "
        "it, so that the table has a row 'RAW, until on disk'. The ID run, and the ID "
        "limits, which get the same sync before them, then start on a disk with no "
        "writeback pending",
    )
    parser.add_argument(
        "--json",
        type=_output_file,
        metavar="FILE",
        help="also write the whole record (context, every repeat, medians, minima, maxima, "
        "ratios and the progress lines) as JSON to FILE; written only once complete",
    )
    parser.add_argument(
        "--plot",
        type=_output_file,
        metavar="FILE.svg",
        help="also draw where each run's time goes as an SVG chart with gnuplot "
        "(Debian: gnuplot-nox); the name must end in .svg",
    )
    parser.add_argument(
        "--preset",
        default="release",
        metavar="NAME",
        help="the CMake preset to build and measure, for example libcxx for clang++ with "
        "libc++ (default: release)",
    )
    parser.add_argument(
        "dir",
        nargs="?",
        type=_work_parent,
        default=None,
        metavar="DIR",
        help="where to work (default: the current directory, as idbench itself writes); "
        "the files are made in a new directory inside it and removed at the end",
    )
    args = parser.parse_args(argv)
    presets = bench_presets()
    if args.preset not in presets:
        parser.error(
            f"argument --preset: unknown preset '{args.preset}' "
            f"(choose from {', '.join(presets)})"
        )
    if args.plot and args.plot.suffix != ".svg":
        parser.error(
            f"argument --plot: the chart is SVG, so its name must end in .svg, "
            f"not '{args.plot.name}'"
        )
    if args.sync and args.sink != "disk":
        parser.error(
            "argument --sync: only with --sink disk (the null sink writes nothing " "to sync)"
        )
    if args.plot and not shutil.which("gnuplot"):
        parser.error(
            "argument --plot: gnuplot is not installed; on Debian: "
            "apt-get install gnuplot-nox (or tools/install-deps bench)"
        )
    if args.json and args.plot and args.json == args.plot:
        parser.error("--json and --plot name the same file")
    if args.dir is None:
        args.dir = Path.cwd()
    return args
