"""One run of one program, as a value: idbench run through its pause, or one limit of
write_limits; each gives its figures, the write calls the record keeps, and the wall
clock around it. Nothing here prints."""

import os
import re
import subprocess
import time
from dataclasses import dataclass, field

from harness import BenchError
from harness.measuring.boundaries import Boundaries, limit_counters, process_counters
from harness.recorded.context import parse_key_values
from harness.recorded.counters.samples import HardwareCounters
from harness.measuring.launching import launch, launch_report, launched_pid
from harness.recorded.programs import IDBENCH

PROMPT = b"Press any key to continue..."
# Before the pause idbench writes 1000 strings, the RAW report, an empty line and the
# prompt, each flushed: one write call apiece into a regular file. After it, one more:
# the ID report.
CONSOLE_WRITES_BEFORE_PAUSE = 1003
CONSOLE_WRITES_AFTER_PAUSE = 1
# The strings it prints before its RAW run starts.
STRINGS_BEFORE_RAW = CONSOLE_WRITES_BEFORE_PAUSE - 3
# How long idbench may take, once its prompt has arrived, to be seen waiting for its
# answer: a CPU is given to it well within this on any machine, however busy.
PAUSE_WAIT_S = 60
# A process's states in /proc/PID/stat in which its writes are all counted: asleep
# (idbench's only wait after its prompt is its read of standard input), or ended.
SETTLED = ("S", "Z", "X")


@dataclass
class ProgramRun:
    figures: dict  # figure key: value
    wall: dict  # program name: the harness's wall clock around it, in ms
    write_calls: dict = field(default_factory=dict)  # run ("raw", "id"): write calls
    counters: dict = field(default_factory=dict)  # "runs" and "processes", as a repeat's


def process_io(pid):
    """The write calls and written bytes of process pid so far (a zombie too), or None."""
    try:
        with open(f"/proc/{pid}/io", encoding="ascii") as io:
            values = dict(line.split(": ") for line in io.read().splitlines())
        return int(values["syscw"]), int(values["wchar"])
    except (OSError, KeyError, ValueError):
        return None


def process_state(pid):
    """Process pid's state letter (R running, S asleep, Z ended, ...), or None when gone."""
    try:
        with open(f"/proc/{pid}/stat", encoding="ascii") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0]
    except (OSError, IndexError):
        return None


def io_once_settled(pid, read_io=process_io, read_state=process_state, limit_s=PAUSE_WAIT_S):
    """Process pid's write calls and bytes once it is seen asleep or ended, read until
    two readings so taken agree: the kernel counts a write only as the write returns, so
    a writer preempted after its bytes reached the pipe, before its write returned, would
    be counted short. BenchError when it is not seen so within limit_s."""
    deadline = time.monotonic() + limit_s
    unread = object()
    last, state = unread, None
    while time.monotonic() < deadline:
        state = read_state(pid)
        if state is None or state in SETTLED:
            taken = read_io(pid)
            if taken == last:
                return taken
            last = taken
            continue
        last = unread
        time.sleep(0.001)
    raise BenchError(
        f"idbench was not seen waiting at its pause within {limit_s} s (its state: {state})"
    )


def parse_idbench_output(text):
    raw = re.search(rb"RAW:(-?[0-9]+)ms", text)
    id_ = re.search(rb"ID :(-?[0-9]+)ms", text)
    return (int(raw.group(1)) if raw else None, int(id_.group(1)) if id_ else None)


def _check_idbench(status, output):
    """idbench's two figures; BenchError when it failed or printed none."""
    tail = output[-200:].decode(errors="replace")
    if status != 0:
        raise BenchError(f"idbench failed (exit {status}): {tail}")
    raw_ms, id_ms = parse_idbench_output(output)
    if raw_ms is None or id_ms is None:
        raise BenchError(f"idbench printed no figure: {tail}")
    return raw_ms, id_ms


def _answer_pause(child):
    try:
        child.stdin.write(b"\n")
        child.stdin.close()
    except BrokenPipeError:
        pass


def _start_idbench(config, children, open_counters):
    """idbench started on a pipe, held until its counters are open: its launcher, its
    report, its pid, the pipe's read end, its counters and the hold's write end, which
    the caller closes once it has sampled idbench for the last time."""
    hold, start = os.pipe()
    output, output_end = os.pipe()
    try:
        child, report = launch(
            [config.idbench],
            config.cpus,
            hold=hold,
            cwd=config.work,
            stdin=subprocess.PIPE,
            stdout=output_end,
        )
    finally:
        os.close(output_end)
    pid = launched_pid(report)
    children.watch(child, pid)
    hardware = open_counters(pid) if pid is not None else None
    if pid is None:
        os.close(start)
        os.close(output)
        child.wait()
        raise BenchError(f"idbench could not be started (exit {child.returncode})")
    os.write(start, b"g")
    return child, report, pid, output, hardware, start


def _written(config, sink, at_pause, at_end, console_at_pause, output):
    """idbench's write calls into each file, from /proc/PID/io at its pause and at its
    end less its console output; each file's bytes checked against the expected size,
    and against the file itself on the disk sink."""
    written, calls = {}, {}
    if at_pause and at_end:
        console_after = len(output) - console_at_pause
        raw, id_ = IDBENCH.write_calls
        written = {
            raw: at_pause[1] - console_at_pause,
            id_: at_end[1] - at_pause[1] - console_after,
        }
        calls[raw] = at_pause[0] - CONSOLE_WRITES_BEFORE_PAUSE
        calls[id_] = at_end[0] - at_pause[0] - CONSOLE_WRITES_AFTER_PAUSE
    for run, name in zip(IDBENCH.write_calls, IDBENCH.outputs):
        expected = config.sizes[f"{run}_bytes"]
        if run in written and written[run] != expected:
            raise BenchError(f"idbench wrote {written[run]} bytes into {name}, not {expected}")
        if sink.kind == "disk" and sink.path(name).stat().st_size != expected:
            raise BenchError(f"{name} holds {sink.path(name).stat().st_size} bytes, not {expected}")
    return calls


def run_idbench(config, sink, children, open_counters=HardwareCounters, read_io=process_io):
    """idbench run once, its counters sampled at the boundaries of its runs, its pause
    held open to count the RAW run's write calls and, with --sync, to time the RAW
    file's fsync before the ID run starts. open_counters and read_io are the hardware
    counters' and /proc/PID/io's stand-ins in tests."""
    started = time.perf_counter_ns()
    child, report, pid, output_pipe, hardware, hold = _start_idbench(
        config, children, open_counters
    )
    out_path = config.work / "idbench.out"
    try:
        with open(out_path, "wb") as out:
            boundaries = Boundaries(output_pipe, out, pid, hardware, STRINGS_BEFORE_RAW)
            boundaries.read_until_pause()
            at_pause = io_once_settled(pid, read_io)
            console_at_pause = out.tell()
            # Its RAW file is closed by now; the ID run starts on a disk with no writeback
            # pending, as the ID limits do.
            raw_file, id_file = IDBENCH.outputs
            raw_sync_ms = sink.timed_sync(raw_file) if sink.path(raw_file).exists() else None
            boundaries.sample_at("id_start")
            _answer_pause(child)
            boundaries.read_to_end()
    finally:
        os.close(hold)  # its last sample taken: its launcher may reap it
    child.wait()
    wall_ms = (time.perf_counter_ns() - started) / 1e6
    children.ended()
    ended = launch_report(report)
    output = out_path.read_bytes()
    times = _check_idbench(ended["status"], output)
    calls = _written(config, sink, at_pause, ended["io"], console_at_pause, output)
    figures = {
        **dict(zip(IDBENCH.times, times)),
        **dict(zip(IDBENCH.syncs, (raw_sync_ms, sink.timed_sync(id_file)))),
        IDBENCH.memory: ended["peak_rss_kib"],
    }
    counters = {
        "runs": boundaries.run_counters(calls, dict(zip(IDBENCH.write_calls, times))),
        "processes": {IDBENCH.name: process_counters(ended)},
        "hardware_absent": boundaries.hardware_absent(),
    }
    return ProgramRun(figures, {IDBENCH.name: round(wall_ms, 1)}, calls, counters)


def run_limit(config, sink, children, limit, synced=True):
    """One limit run once through the launcher, pinned as idbench is; with --sync (and
    synced) the fsync of its file timed after it."""
    started = time.perf_counter_ns()
    child, report = launch(
        [config.write_limits, config.work, limit.argument],
        config.cpus,
        stdout=subprocess.PIPE,
        text=True,
    )
    children.watch(child, launched_pid(report))
    out, _ = child.communicate()
    wall_ms = round((time.perf_counter_ns() - started) / 1e6, 1)
    children.ended()
    ended = launch_report(report)
    status = ended["status"]
    if child.returncode != 0 or status != 0:
        raise BenchError(f"write_limits {limit.argument} failed (exit {status})")
    values = parse_key_values(out)
    if "ms" not in values or "writes" not in values:
        raise BenchError(f"write_limits {limit.argument} printed no figure: {out.strip()}")
    figures = {limit.times[0]: int(values["ms"])}
    for key, name in zip(limit.syncs if synced else (), limit.outputs):
        figures[key] = sink.timed_sync(name)
    calls = {run: int(values["writes"]) for run in limit.write_calls}
    run_counters, absent = limit_counters(out)
    run_counters["write_calls"] = int(values["writes"])
    counters = {
        "runs": {limit.name: run_counters},
        "processes": {limit.name: process_counters(ended)},
        "hardware_absent": absent,
    }
    return ProgramRun(figures, {limit.name: wall_ms}, calls, counters)
