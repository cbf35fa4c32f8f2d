"""The command line of bench/run.sh: its options, checked before anything is built."""

import argparse
import json
import os
import random
import re
import shutil
import tempfile
from dataclasses import dataclass
from pathlib import Path

from harness import ROOT
from harness.machine import name_problem


# The most repeats a run takes: at about 3.6 minutes a setup and repeat on the null
# sink (more on a disk), 1000 repeats of one setup are 60 hours of measuring, more than
# anyone plans; a larger number is a typing error, not a wish.
MAX_REPEATS = 1000
# The room an output needs beside what it replaces: a record of the most repeats and
# setups is well under 4 MiB (the committed ones of 5 repeats are under 9 KB), a chart
# under 1 MiB (the committed ones are under 40 KB).
OUTPUT_ROOM = 4 * 1024 * 1024
# Where no file can be made: the kernel's views of processes and devices.
KERNEL_FILE_SYSTEMS = (Path("/proc"), Path("/sys"))


def _repeats(text):
    if not re.fullmatch(r"[1-9][0-9]*", text):
        raise argparse.ArgumentTypeError(f"must be a whole number of at least 1, not '{text}'")
    if int(text) > MAX_REPEATS:
        raise argparse.ArgumentTypeError(
            f"at most {MAX_REPEATS} (60 hours of measuring a setup on the null sink), "
            f"not {text}"
        )
    return int(text)


def output_problem(path, room=OUTPUT_ROOM):
    """Why a file cannot be made at path (an absolute path), in words; None when it
    can: its directory exists, is writable, is not the kernel's and has room."""
    if path.is_dir():
        return f"{path} is a directory, not a file"
    parent = path.parent
    if not parent.exists():
        return f"no such directory: {parent}"
    if not parent.is_dir():
        return f"not a directory: {parent}"
    real = Path(os.path.realpath(parent))
    for kernel in KERNEL_FILE_SYSTEMS:
        if real == kernel or kernel in real.parents:
            return f"{path} is under {kernel}, which the kernel fills: no file can be made there"
    try:
        found = os.statvfs(parent)
    except OSError as error:
        return f"{parent}: {error.strerror}"
    if found.f_flag & os.ST_RDONLY:
        return f"{path} cannot be written: {parent} is on a read-only file system"
    if path.exists() and not os.access(path, os.W_OK):
        return f"{path} cannot be written"
    # Making a file there is the one sure test of the rights (root passes os.access).
    try:
        handle, probe = tempfile.mkstemp(prefix=f".{path.name}.", dir=parent)
    except OSError as error:
        return f"{path} cannot be written: {error.strerror}"
    os.close(handle)
    os.unlink(probe)
    free = found.f_bavail * found.f_frsize
    if free < room:
        return (
            f"{path} cannot be written: {parent} has {free / 2**20:.1f} MiB free, "
            f"needs {room / 2**20:.0f} MiB"
        )
    return None


def output_file(text):
    """A file that can be made: its directory exists, is writable and has room."""
    if not text or text.startswith("-"):
        raise argparse.ArgumentTypeError(f"needs a file name, not '{text}'")
    path = Path(text).expanduser().absolute()
    problem = output_problem(path)
    if problem:
        raise argparse.ArgumentTypeError(problem)
    return path


def refuse_bad_plot(parser, path):
    """Ends with a usage error (exit 2) when --plot names a chart that cannot be drawn."""
    problem = path and plot_problem(path)
    if problem:
        parser.error(f"argument --plot: {problem}")


def plot_problem(path):
    """Why a chart cannot be drawn into path; None when it can."""
    if path.suffix != ".svg":
        return f"the chart is SVG, so its name must end in .svg, not '{path.name}'"
    if not shutil.which("gnuplot"):
        return (
            "gnuplot is not installed; on Debian: apt-get install gnuplot-nox "
            "(or tools/install-deps bench)"
        )
    return None


def _work_parent(text):
    path = Path(text).expanduser().absolute()
    if path.exists() and not path.is_dir():
        raise argparse.ArgumentTypeError(f"not a directory: {text}")
    if not path.is_dir():
        raise argparse.ArgumentTypeError(f"no such directory: {text}")
    if not os.access(path, os.W_OK | os.X_OK):
        raise argparse.ArgumentTypeError(f"{text} cannot be written")
    return path


def machine_name(text):
    problem = name_problem(text)
    if problem:
        raise argparse.ArgumentTypeError(problem)
    return text


def _seed(text):
    if not re.fullmatch(r"[0-9]+", text) or int(text) >= 2**32:
        raise argparse.ArgumentTypeError(
            f"must be a whole number from 0 to 4294967295, not '{text}'"
        )
    return int(text)


def _cpu_list(text):
    """A list of CPUs as taskset -c takes it (3, 2,3, 0-3, 0,2-3): sorted numbers."""
    cpus = set()
    for part in text.split(","):
        match = re.fullmatch(r"([0-9]+)(?:-([0-9]+))?", part)
        if not match or (match.group(2) and int(match.group(2)) < int(match.group(1))):
            raise argparse.ArgumentTypeError(
                f"must be CPU numbers and ranges separated by commas (3, 2,3 or 2-3), "
                f"not '{text}'"
            )
        first = int(match.group(1))
        cpus.update(range(first, int(match.group(2) or first) + 1))
    return sorted(cpus)


def cpus_problem(cpus, count, allowed):
    """Why the measured programs cannot be pinned to cpus on a machine of count CPUs
    where this process may run on allowed; None when they can."""
    missing = [cpu for cpu in cpus if cpu >= count]
    if missing:
        return f"CPU {missing[0]} does not exist (this machine has CPUs 0-{count - 1})"
    barred = [cpu for cpu in cpus if cpu not in allowed]
    if barred:
        shown = ",".join(map(str, sorted(allowed)))
        return f"CPU {barred[0]} is not allowed here (allowed: {shown})"
    return None


@dataclass(frozen=True)
class Setup:
    """One setup of a batch: where it works and what it builds; its name in the output."""

    dir: Path
    preset: str
    name: str


def setups_of(dirs, presets):
    """Every combination of a DIR and a preset, the presets varying fastest; each named
    by what varies across the batch (the preset, the DIR, or both)."""
    setups = []
    for directory in dirs:
        for preset in presets:
            parts = []
            if len(set(presets)) > 1 or len(set(dirs)) == 1:
                parts.append(preset)
            if len(set(dirs)) > 1:
                parts.append(str(directory))
            setups.append(Setup(directory, preset, " in ".join(parts)))
    return setups


def numbered_file(path, number, count):
    """The file of the setup numbered `number` (from 1) of `count`: path itself for a
    single setup, else path's stem with -NUMBER before its suffix."""
    return path if count == 1 else path.with_name(f"{path.stem}-{number}{path.suffix}")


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
        ),
        epilog=(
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
        ),
    )
    parser.add_argument(
        "--repeat",
        type=_repeats,
        default=5,
        metavar="N",
        help="runs of each, interleaved; the table shows medians, and with more than one "
        "repeat the minimum and maximum too; 5 or more let bench/compare give a "
        "verdict; at most 1000, 60 hours of measuring a setup on the null sink "
        "(default: 5)",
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
        type=output_file,
        metavar="FILE",
        help="also write the whole record (context, every repeat, medians, minima, maxima, "
        "ratios and the progress lines) as JSON to FILE; written only once complete",
    )
    parser.add_argument(
        "--plot",
        type=output_file,
        metavar="FILE.svg",
        help="also draw where each run's time goes as an SVG chart with gnuplot "
        "(Debian: gnuplot-nox); the name must end in .svg",
    )
    parser.add_argument(
        "--preset",
        default="release",
        metavar="NAME[,NAME...]",
        help="the CMake preset to build and measure, for example libcxx for clang++ with "
        "libc++; several, separated by commas, make a batch (default: release)",
    )
    parser.add_argument(
        "--seed",
        type=_seed,
        default=None,
        metavar="N",
        help="the seed of the order in which each repeat runs the setups (interleaved by "
        "program: each program's setups); the record "
        "keeps it, so a batch's order can be made again (default: a new one each run)",
    )
    parser.add_argument(
        "--machine",
        type=machine_name,
        default=None,
        metavar="NAME",
        help="the name of the machine in the record, by which bench/compare groups records "
        "and the fleet (bench/fleet) files them, in RESULTS/NAME/: one file name, without "
        "'/' or control characters (default: the host name)",
    )
    parser.add_argument(
        "--cpus",
        type=_cpu_list,
        default=None,
        metavar="LIST",
        help="pin idbench and write_limits (not the harness) to these CPUs, numbers and "
        "ranges as taskset -c takes them (3, 2,3 or 2-3), so that they run there and "
        "nowhere else; other work may still run there too, so pin to CPUs kept quiet. A "
        "CPU that does not exist or that this process may not use is refused. The "
        "context block and the record keep them as pinned_cpus (default: not pinned, "
        "any CPU)",
    )
    parser.add_argument(
        "--interleave",
        choices=("setup", "program"),
        default="setup",
        help="how a batch's repeat runs its setups. setup: each setup's programs together, "
        "the setups in a shuffled order, so a pair is a whole setup apart (default); "
        "program: each program (idbench, the RAW limit, the ID write limit, the ID lookup "
        "limit) of every setup back to back, the setups in an order shuffled for each "
        "program, so a pair is one program apart. On the disk sink each ID limit then "
        "gets its own uncounted RAW limit before it. The batch block keeps what ran when",
    )
    parser.add_argument(
        "dirs",
        nargs="*",
        type=_work_parent,
        metavar="DIR",
        help="where to work (default: the current directory, as idbench itself writes); "
        "the files are made in a new directory inside it and removed at the end; "
        "several make a batch",
    )
    args = parser.parse_args(argv)
    known = bench_presets()
    args.presets = args.preset.split(",")
    for preset in args.presets:
        if preset not in known:
            parser.error(
                f"argument --preset: unknown preset '{preset}' (choose from {', '.join(known)})"
            )
    refuse_bad_plot(parser, args.plot)
    allowed = os.sched_getaffinity(0)
    problem = args.cpus and cpus_problem(args.cpus, os.cpu_count() or max(allowed) + 1, allowed)
    if problem:
        parser.error(f"argument --cpus: {problem}")
    if args.sync and args.sink != "disk":
        parser.error(
            "argument --sync: only with --sink disk (the null sink writes nothing " "to sync)"
        )
    args.setups = setups_of(args.dirs or [Path.cwd()], args.presets)
    if args.json:
        count = len(args.setups)
        records = [numbered_file(args.json, n, count) for n in range(1, count + 1)]
        for record in records:
            problem = output_problem(record)
            if problem:
                parser.error(f"argument --json: {problem}")
        if args.plot in records:
            parser.error("--json and --plot name the same file")
    if args.seed is None:
        args.seed = random.SystemRandom().randrange(2**32)
    return args
