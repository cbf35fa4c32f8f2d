"""Whether bench/run.sh's outputs (a record, a chart) can be made where they are named,
checked before anything is built or measured: "-" is standard output, a FIFO is
written through, and no other file that is not a regular one is ever replaced (see
harness.basics.atomic)."""

import argparse
import os
import shutil
import tempfile
from pathlib import Path

from harness.basics.atomic import STANDARD_OUTPUT, is_standard_output, special_kind

__all__ = [
    "directory_problem",
    "is_standard_output",
    "output_file",
    "output_problem",
    "refuse_bad_plot",
]
# How --help words it, for every option that takes an output file.
OUTPUT_RULE = "FILE - is standard output; a FIFO is written through, a device refused."

# The room an output needs beside what it replaces: a record of the most repeats and
# setups is well under 4 MiB (the committed ones of 5 repeats are under 9 KB), a chart
# under 1 MiB (the committed ones are under 40 KB).
OUTPUT_ROOM = 4 * 1024 * 1024
# Where no file can be made: the kernel's views of processes and devices.
KERNEL_FILE_SYSTEMS = (Path("/proc"), Path("/sys"))


def output_problem(path, room=OUTPUT_ROOM):
    """Why a file cannot be made at path (an absolute path), in words; None when it
    can: its directory exists, is writable, is not the kernel's and has room."""
    if path.is_dir():
        return f"{path} is a directory, not a file"
    kind = special_kind(path)
    if kind == "a FIFO":
        return None
    if kind:
        return (
            f"{path} is {kind}, not a regular file: it is never replaced "
            "(- writes to standard output)"
        )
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


def directory_problem(path):
    """Why no file can be made in the directory at path (an absolute path), in words;
    None when one can."""
    if not path.is_dir():
        return f"not a directory: {path}" if path.exists() else f"no such directory: {path}"
    real = Path(os.path.realpath(path))
    for kernel in KERNEL_FILE_SYSTEMS:
        if real == kernel or kernel in real.parents:
            return f"{path} is under {kernel}, which the kernel fills: no file can be made there"
    try:
        read_only = os.statvfs(path).f_flag & os.ST_RDONLY
    except OSError as error:
        return f"{path}: {error.strerror}"
    if read_only:
        return f"{path} cannot be written: it is on a read-only file system"
    # Making a file there is the one sure test of the rights (root passes os.access).
    try:
        handle, probe = tempfile.mkstemp(prefix=".idbench-probe.", dir=path)
    except OSError as error:
        return f"{path} cannot be written: {error.strerror}"
    os.close(handle)
    os.unlink(probe)
    return None


def output_file(text):
    """A file that can be made: its directory exists, is writable and has room; or "-",
    standard output, or a FIFO."""
    if is_standard_output(text):
        return STANDARD_OUTPUT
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
    """Why a chart cannot be drawn into path; None when it can. "-" has no name to
    check: the SVG goes to standard output."""
    if not is_standard_output(path) and path.suffix != ".svg":
        return f"the chart is SVG, so its name must end in .svg, not '{path.name}'"
    if not shutil.which("gnuplot"):
        return (
            "gnuplot is not installed; on Debian: apt-get install gnuplot-nox "
            "(or tools/install-deps bench)"
        )
    return None
