"""bench/platforms: idbench's own two figures on each build, for the platforms table.

The Windows build (under Wine) and the Linux ARM64 and s390x builds (under qemu-user)
cannot be measured by bench/run.sh, so every build is measured here the same simple
way: single runs of its idbench with both output files linked to /dev/null, the
builds side by side, their runs one after another. The JSON it writes is the record
the table in docs/platforms.md is printed from."""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
from datetime import datetime, timezone
from pathlib import Path

from harness import ROOT, BenchError
from harness.basics.atomic import kept_elsewhere, printed, write_atomically
from harness.commands.help_format import OneLineEach, command_parser, story_line
from harness.commands.cli import output_file
from harness.recorded.context import cpu_model, virtualization
from harness.recorded.figures.table import BY_KEY
from harness.measuring.program_runs import parse_idbench_output
from harness.recorded.programs import IDBENCH
from harness.recorded.record import RecordError, read_document, schema_errors
from harness.basics.text import markdown

FORMAT = "idbench-platform-runs"
SCHEMA = (
    Path(__file__).resolve().parents[1] / "recorded" / "schemas" / "platform-runs-v1.schema.json"
)
# The one list of the builds, which tools/run-build knows how to start here.
BUILDS_TABLE = ROOT / "tools" / "builds.tsv"


def builds(table=BUILDS_TABLE):
    """Each build's platform and toolchain, in the list's order: {build: (platform,
    toolchain)}."""
    found = {}
    for line in Path(table).read_text(encoding="utf-8").splitlines():
        if line and not line.startswith("#"):
            build, _, _, platform, toolchain = line.split("\t")
            found[build] = (platform, toolchain)
    return found


RUN_BUILD = ROOT / "tools" / "run-build"


def start_run(build, work):
    """One run of the build's idbench in a new directory, both files linked to /dev/null."""
    directory = Path(tempfile.mkdtemp(prefix=f"{build}.", dir=work))
    for name in ("test-raw.dat", "test-id.dat"):
        (directory / name).symlink_to("/dev/null")
    # Into a file, not a pipe: a pipe that is not read while another build is waited for
    # would stop the program at its first 64 KiB of output.
    with open(directory / "transcript", "wb") as transcript:
        child = subprocess.Popen(
            [RUN_BUILD, build],
            cwd=directory,
            stdin=subprocess.DEVNULL,
            stdout=transcript,
            stderr=subprocess.DEVNULL,
        )
    return child, directory / "transcript"


def measure(builds, runs):
    """Each build's runs, the builds side by side: {build: [{raw_ms, id_ms}, ...]}."""
    results = {build: [] for build in builds}
    with tempfile.TemporaryDirectory(prefix="idbench-platforms.") as work:
        for number in range(1, runs + 1):
            children = {build: start_run(build, work) for build in builds}
            for build, (child, transcript) in children.items():
                child.wait()
                out = transcript.read_bytes()
                raw_ms, id_ms = parse_idbench_output(out)
                if child.returncode != 0 or raw_ms is None or id_ms is None:
                    raise BenchError(f"{build} failed (exit {child.returncode}): {out[-200:]!r}")
                results[build].append(dict(zip(IDBENCH.times, (raw_ms, id_ms))))
                print(
                    f"run {number} of {runs}: {build}: RAW {raw_ms} ms, ID {id_ms} ms",
                    file=sys.stderr,
                    flush=True,
                )
    return results


def platform_runs_record(results):
    known = builds()
    return {
        "format": FORMAT,
        "version": 1,
        "date": datetime.now(timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"),
        "cpu_model": cpu_model(),
        "cpus": os.cpu_count(),
        "virtualization": virtualization(),
        "how": "single runs of each build's idbench with test-raw.dat and test-id.dat linked "
        "to /dev/null, input from /dev/null; the builds side by side, their runs one "
        "after another",
        "builds": [
            {
                "build": build,
                "platform": known[build][0],
                "toolchain": known[build][1],
                "runs": runs,
            }
            for build, runs in results.items()
        ],
    }


def platforms_table(record):
    """The platforms' figures: each build's medians, in the order measured."""
    count = max(len(build["runs"]) for build in record["builds"])
    rows = [
        [
            build["platform"],
            f"`{build['build']}`",
            build["toolchain"],
            *(
                str(round(statistics.median(run[key] for run in build["runs"])))
                for key in IDBENCH.times
            ),
        ]
        for build in record["builds"]
    ]
    head = ["platform", "build (preset)", "compiler and standard library"]
    head += [BY_KEY[key].label for key in IDBENCH.times]
    return [
        f"Null sink, median of {count} single run{'s' if count > 1 else ''} of each "
        f"build, in ms; measured {record['date'][:10]} on {record['cpu_model']} "
        f"({record['cpus']} CPUs, {record['virtualization']}): {record['how']}.",
        "",
        *markdown(head, rows, ["l", "l", "l", "r", "r"]),
    ]


def load_platform_runs(path):
    """The platform runs record at path, checked against its schema; BenchError
    when it is not one."""
    try:
        record = read_document(path)
    except RecordError as error:
        raise BenchError(str(error)) from None
    errors = schema_errors(record, SCHEMA)
    if errors:
        raise BenchError(f"{path}: not a platform runs record: {errors[0].message}")
    return record


DESCRIPTION = """\
idbench's own two figures on each build, for the table of docs/platforms.md:
single runs of each build's idbench (under Wine or qemu-user where needed), both
output files linked to /dev/null, the builds side by side."""


def whole_number(text):
    if not text.isdigit() or int(text) < 1:
        raise argparse.ArgumentTypeError(f"must be a whole number of at least 1, not '{text}'")
    return int(text)


def main(argv):
    parser = command_parser(
        "bench/platforms",
        DESCRIPTION,
        "docs/platforms.md#notes",
        "bench/platforms measure [--runs N] --json FILE BUILD ...\n"
        "       bench/platforms table FILE",
        "0 done, 1 a run failed or FILE not written, 2 bad arguments",
    )
    commands = parser.add_subparsers(dest="command", required=True, metavar="measure|table")
    run = commands.add_parser(
        "measure",
        usage="bench/platforms measure [--runs N] --json FILE BUILD ...",
        help="run the builds (built already) and write FILE",
        description="Runs each build (built already), prints the table and writes FILE.",
        epilog=story_line("docs/platforms.md#notes"),
        formatter_class=OneLineEach,
    )
    run.add_argument(
        "--runs", type=whole_number, default=3, metavar="N", help="runs of each build (default: 3)"
    )
    run.add_argument("--json", type=output_file, required=True, metavar="FILE", help="the record")
    run.add_argument(
        "builds", nargs="+", choices=list(builds()), metavar="BUILD", help="the builds to run"
    )
    table = commands.add_parser(
        "table",
        usage="bench/platforms table FILE",
        help="print the table of a record",
        description="Prints the table of a record, as docs/platforms.md shows it.",
        epilog=story_line("docs/platforms.md#notes"),
        formatter_class=OneLineEach,
    )
    table.add_argument("record", metavar="FILE", help="a record of bench/platforms measure")
    args = parser.parse_args(argv)
    if args.command == "measure":
        missing = [
            build
            for build in args.builds
            if subprocess.run(
                [RUN_BUILD, "--which", build], stdout=subprocess.DEVNULL, check=False
            ).returncode
            != 0
        ]
        if missing:
            parser.error(f"cannot be run here: {', '.join(missing)}")
    try:
        if args.command == "measure":
            record = platform_runs_record(measure(args.builds, args.runs))
        else:
            record = load_platform_runs(args.record)
    except BenchError as error:
        print(f"bench/platforms: {error}", file=sys.stderr)
        return 1 if args.command == "measure" else 2
    printed("bench/platforms", "\n".join(platforms_table(record)), sys.stdout)
    if args.command == "measure":
        text = json.dumps(record, indent=2) + "\n"
        try:
            write_atomically(args.json, text)
        except OSError as error:
            print(f"bench/platforms: {kept_elsewhere(args.json, text, error)}", file=sys.stderr)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
