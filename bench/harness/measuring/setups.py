"""The setups of a batch (every combination of a DIR and a preset), where each preset
builds, and the files each setup's outputs go to."""

import json
from dataclasses import dataclass
from pathlib import Path

from harness import ROOT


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
