"""Every build's idbench run the same simple way, for the platforms table: single runs
with both output files linked to /dev/null, the builds side by side (each through
tools/run-build, under Wine or qemu-user where needed), their runs one after another;
and the record of them."""

import os
import subprocess
import sys
import tempfile
from datetime import datetime, timezone
from pathlib import Path

from harness import ROOT, BenchError
from harness.measuring.program_runs import parse_idbench_output
from harness.recorded.context import cpu_model, virtualization
from harness.recorded.platform_runs import FORMAT
from harness.recorded.programs import IDBENCH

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
    """The platform runs record of each build's runs: the machine, how they were run,
    each build's platform and toolchain and its runs."""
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
