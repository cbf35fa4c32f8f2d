"""The setups of a batch (every combination of a sink, a DIR and a preset), where each
preset builds and its build, every preset built once, the room each setup's two files
need, and the files each setup's outputs go to."""

import json
import subprocess
from dataclasses import dataclass
from pathlib import Path

from harness import ROOT, BenchError, Refused
from harness.recorded.context import parse_key_values
from harness.recorded.file_system import file_system, file_system_label


@dataclass(frozen=True)
class Setup:
    """One setup of a batch: where it works, what it builds and where its lines go; its
    name in the output."""

    dir: Path
    preset: str
    name: str
    sink: str = "disk"


def file_system_name(directory):
    """A DIR as a setup's name tells it: its file system (ext4 /dev/vda, tmpfs)."""
    return file_system_label(file_system(directory))


def setups_of(dirs, presets, sinks=("disk",), named=file_system_name):
    """Every combination of a sink, a DIR and a preset, the presets varying fastest, the
    sinks slowest; the null sink, which writes to no file system, in the first DIR alone.
    Each is named by what differs across the batch: the preset, the sink, the DIR's file
    system and device (named(DIR); the DIR itself where two share those), or the preset
    where nothing does."""
    places = {directory: named(directory) for directory in dirs}
    if len(set(places.values())) < len(places):
        places = {directory: str(directory) for directory in dirs}
    setups = []
    for sink in sinks:
        for directory in dirs if sink == "disk" else dirs[:1]:
            for preset in presets:
                where = []
                if len(set(sinks)) > 1:
                    where.append(sink)
                if sink == "disk" and (len(set(sinks)) > 1 or len(places) > 1):
                    where.append(places[directory])
                parts = [preset] if len(set(presets)) > 1 or not where else []
                if where:
                    parts.append(" ".join(where))
                setups.append(Setup(directory, preset, ", ".join(parts), sink))
    return setups


def numbered_file(path, number, count):
    """The file of the setup numbered `number` (from 1) of `count`: path itself for a
    single setup, else path's stem with -NUMBER before its suffix."""
    return path if count == 1 else path.with_name(f"{path.stem}-{number}{path.suffix}")


def build_dir(preset):
    """Where the preset builds (its binaryDir)."""
    return ROOT / "build" / preset


def configured(preset):
    """Whether CMake has configured the preset's build since the presets last changed:
    then building alone brings it up to date (it configures again itself when a
    CMakeLists.txt changed)."""
    where = build_dir(preset)
    cache = where / "CMakeCache.txt"
    generated = (where / "Makefile").exists() or (where / "build.ninja").exists()
    if not cache.exists() or not generated:
        return False
    return cache.stat().st_mtime >= (ROOT / "CMakePresets.json").stat().st_mtime


def bench_presets():
    """The configure presets that build the bench: every visible one but Windows's."""
    presets = json.loads((ROOT / "CMakePresets.json").read_text(encoding="utf-8"))
    return [
        preset["name"]
        for preset in presets["configurePresets"]
        if not preset.get("hidden") and "toolchainFile" not in preset
    ]


def build(preset):
    """Builds idbench and write_limits with the preset (configured first unless it is
    already); their paths."""
    commands = [
        ["cmake", "--preset", preset],
        ["cmake", "--build", "--preset", preset, "--target", "idbench", "write_limits"],
    ]
    if configured(preset):
        commands = commands[1:]
    for command in commands:
        result = subprocess.run(command, cwd=ROOT, capture_output=True, text=True, check=False)
        if result.returncode != 0:
            raise BenchError(
                f"the {preset} build failed:\n{result.stdout[-2000:]}" f"{result.stderr[-2000:]}"
            )
    return build_dir(preset) / "idbench", build_dir(preset) / "bench" / "write_limits"


def run_tool(command):
    result = subprocess.run(command, capture_output=True, text=True, check=False)
    if result.returncode != 0:
        raise BenchError(f"{' '.join(command)} failed: {result.stderr.strip()}")
    return parse_key_values(result.stdout)


# Room beyond idbench's two files, which exist at once (see harness.measuring.sink.Sink.prepare).
SPACE_MARGIN = 64 * 1024 * 1024


def built(presets):
    """Every preset built once: its idbench, write_limits and build facts, by name; and
    the sizes of the two files, which every build must agree on."""
    builds, sizes = {}, None
    for preset in dict.fromkeys(presets):
        idbench, write_limits = build(preset)
        found = {k: int(v) for k, v in run_tool([str(write_limits), "--sizes"]).items()}
        if set(found) != {"raw_bytes", "id_bytes"}:
            raise BenchError(f"write_limits --sizes gave no sizes: {found}")
        if sizes is not None and found != sizes:
            raise BenchError(f"the {preset} build writes other sizes: {found}, not {sizes}")
        sizes = found
        facts = run_tool([str(write_limits), "--context"])
        builds[preset] = (idbench, write_limits, facts)
    return builds, sizes


def check_space(context, setup, sizes, setups=1):  # DIR's room for each setup's two files
    needed = (sizes["raw_bytes"] + sizes["id_bytes"] + SPACE_MARGIN) * setups
    if context["free_bytes"] < needed:
        raise Refused(
            f"not enough space in {setup.dir}: needs {needed / 1e9:.1f} GB, "
            f"has {context['free_bytes'] / 1e9:.1f} GB free"
        )
