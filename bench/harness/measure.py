"""Measuring: the sinks, idbench and write_limits started and watched, their write
calls from /proc/PID/io, and the interleaved repeats, by setup or by program."""

import os
import re
import signal
import subprocess
import sys
import time
from dataclasses import dataclass
from pathlib import Path

from harness import ROOT, BenchError
from harness.context import parse_key_values
from harness.figures import MEASURED
from harness.programs import ID_LOOKUP_LIMIT, ID_WRITE_LIMIT, IDBENCH, OUTPUTS, RAW_LIMIT
from harness.programs import PROGRAMS as PROGRAM_TABLE
from harness.programs import WALL_RUNS

LAUNCHER = Path(__file__).resolve().parent / "launcher.py"

PROMPT = b"Press any key to continue..."
# Before the pause idbench writes 1000 strings, the RAW report, an empty line and the
# prompt, each flushed: one write call apiece into a regular file. After it, one more:
# the ID report.
CONSOLE_WRITES_BEFORE_PAUSE = 1003
CONSOLE_WRITES_AFTER_PAUSE = 1


def process_io(pid):
    """The write calls and written bytes of process pid so far (a zombie too), or None."""
    try:
        with open(f"/proc/{pid}/io", encoding="ascii") as io:
            values = dict(line.split(": ") for line in io.read().splitlines())
        return int(values["syscw"]), int(values["wchar"])
    except (OSError, KeyError, ValueError):
        return None


def parse_idbench_output(text):
    raw = re.search(rb"RAW:(-?[0-9]+)ms", text)
    id_ = re.search(rb"ID :(-?[0-9]+)ms", text)
    return (int(raw.group(1)) if raw else None, int(id_.group(1)) if id_ else None)


@dataclass(frozen=True)
class BenchConfig:
    """What a bench run needs: where and how to measure, and the programs."""

    sink: str  # "disk" or "null"
    sync: bool
    repeat: int
    work: Path
    idbench: Path = None
    write_limits: Path = None
    sizes: dict = None  # raw_bytes and id_bytes, from write_limits --sizes
    cpus: tuple = None  # the CPUs idbench and the limits are pinned to; None: any


def launch(command, cpus=None, **kwargs):
    """Starts command through the launcher (harness/launcher.py), so that its peak
    memory is its own, pinned to cpus when given; the launcher's process and the pipe
    it reports on."""
    pinning = ",".join(map(str, cpus)) if cpus else "any"
    report_read, report_write = os.pipe()
    try:
        child = subprocess.Popen(
            [sys.executable, "-I", "-S", str(LAUNCHER), str(report_write), pinning]
            + list(map(str, command)),
            pass_fds=(report_write,),
            **kwargs,
        )
    finally:
        os.close(report_write)
    return child, os.fdopen(report_read, encoding="ascii")


def launched_pid(report):
    """The started program's pid, from the launcher's first line; None if it failed."""
    words = report.readline().split()
    return int(words[1]) if len(words) == 2 and words[0] == "pid" else None


def launch_report(report):
    """The launcher's last lines, once the program has ended: its write calls and
    bytes (or None), peak resident memory in KiB and exit status."""
    values = {}
    for line in report.read().splitlines():
        name, *numbers = line.split()
        values[name] = [int(number) for number in numbers]
    report.close()
    return {
        "io": tuple(values["io"]) if "io" in values else None,
        "peak_rss_kib": values.get("peak_rss_kib", [None])[0],
        "status": values.get("status", [None])[0],
    }


def peak_rss_of(command):
    """A program's own peak resident memory in KiB, measured as idbench's is."""
    child, report = launch(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    launched_pid(report)
    child.wait()
    return launch_report(report)["peak_rss_kib"]


class Bench:
    def __init__(self, config):
        self.config = config
        self.log = []
        self.children = []
        self.write_calls = {"raw": None, "id": None, "limits": {"raw": None, "id": None}}

    def say(self, line):
        self.log.append(line)
        print(line, file=sys.stderr, flush=True)

    def path(self, name):
        return self.config.work / name

    def prepare_sink(self, kind):
        """Before a RAW figure (idbench, whose RAW run comes first, or the RAW limit):
        remove every file and sync, so that each starts just after a RAW-sized file was
        removed. Before an ID limit: keep the RAW limit's file and do not sync, as
        idbench's ID run starts right after its own RAW run. At most idbench's two
        files, or the RAW limit's file and one ID limit's, exist at once."""
        for name in OUTPUTS:
            if not (kind == "id" and name in RAW_LIMIT.outputs):
                self.path(name).unlink(missing_ok=True)
        if self.config.sink == "null":
            for name in OUTPUTS:
                if not self.path(name).is_symlink():
                    self.path(name).symlink_to("/dev/null")
        elif kind == "raw":
            os.sync()

    def timed_sync(self, name):
        """With --sync, the milliseconds an fsync of the file in the work directory takes
        (until its data is on the disk); None without."""
        if not self.config.sync:
            return None
        descriptor = os.open(self.path(name), os.O_RDONLY)
        try:
            start = time.perf_counter_ns()
            os.fsync(descriptor)
            return round((time.perf_counter_ns() - start) / 1e6, 1)
        finally:
            os.close(descriptor)

    def _watched(self, child, pid=None):
        self.children = [(child, pid)]
        return child

    def start_idbench(self):
        """idbench started through the launcher, its output into a file; the launcher,
        its report pipe, idbench's pid and the output's path."""
        out_path = self.path("idbench.out")
        with open(out_path, "wb") as out:
            child, report = launch(
                [self.config.idbench],
                self.config.cpus,
                cwd=self.config.work,
                stdin=subprocess.PIPE,
                stdout=out,
            )
        pid = launched_pid(report)
        self._watched(child, pid)
        if pid is None:
            child.wait()
            raise BenchError(f"idbench could not be started (exit {child.returncode})")
        return child, report, pid, out_path

    @staticmethod
    def wait_for_pause(child, out_path):
        """Until idbench shows its prompt, or its launcher has ended."""
        while child.poll() is None and out_path.read_bytes()[-len(PROMPT) :] != PROMPT:
            time.sleep(0.02)

    @staticmethod
    def answer_pause(child):
        try:
            child.stdin.write(b"\n")
            child.stdin.close()
        except BrokenPipeError:
            pass

    def check_idbench(self, status, output):
        """idbench's two figures; BenchError when it failed or printed none."""
        tail = output[-200:].decode(errors="replace")
        if status != 0:
            raise BenchError(f"idbench failed (exit {status}): {tail}")
        raw_ms, id_ms = parse_idbench_output(output)
        if raw_ms is None or id_ms is None:
            raise BenchError(f"idbench printed no figure: {tail}")
        return raw_ms, id_ms

    def count_writes(self, at_pause, at_end, console_at_pause, output):
        """idbench's write calls and bytes into each file, from /proc/PID/io at its
        pause and at its end less its console output; each file's bytes checked
        against the expected size, and against the file itself on the disk sink."""
        written = {}
        if at_pause and at_end:
            console_after = len(output) - console_at_pause
            written = {
                "raw": at_pause[1] - console_at_pause,
                "id": at_end[1] - at_pause[1] - console_after,
            }
            self.write_calls["raw"] = at_pause[0] - CONSOLE_WRITES_BEFORE_PAUSE
            self.write_calls["id"] = at_end[0] - at_pause[0] - CONSOLE_WRITES_AFTER_PAUSE
        for run, name in zip(IDBENCH.write_calls, IDBENCH.outputs):
            expected = self.config.sizes[f"{run}_bytes"]
            if run in written and written[run] != expected:
                raise BenchError(f"idbench wrote {written[run]} bytes into {name}, not {expected}")
            if self.config.sink == "disk" and self.path(name).stat().st_size != expected:
                raise BenchError(
                    f"{name} holds {self.path(name).stat().st_size} bytes, not {expected}"
                )

    def measure_idbench(self):
        """Runs idbench, holding its pause open to count the RAW run's write calls and,
        with --sync, to time the RAW file's fsync."""
        self.prepare_sink("raw")
        started = time.perf_counter_ns()
        child, report, pid, out_path = self.start_idbench()
        self.wait_for_pause(child, out_path)
        at_pause = process_io(pid)
        console_at_pause = out_path.stat().st_size
        # Its RAW file is closed by now; the ID run starts on a disk with no writeback
        # pending, as the ID limits do.
        raw_file = IDBENCH.outputs[0]
        raw_sync_ms = self.timed_sync(raw_file) if self.path(raw_file).exists() else None
        self.answer_pause(child)
        child.wait()
        wall_ms = (time.perf_counter_ns() - started) / 1e6
        self.children = []
        ended = launch_report(report)
        output = out_path.read_bytes()
        raw_ms, id_ms = self.check_idbench(ended["status"], output)
        self.count_writes(at_pause, ended["io"], console_at_pause, output)
        id_sync_ms = self.timed_sync(IDBENCH.outputs[1])
        synced = f"; syncs {raw_sync_ms} ms and {id_sync_ms} ms" if self.config.sync else ""
        self.say(f"  idbench: RAW {raw_ms} ms, ID {id_ms} ms{synced}")
        figures = {
            **dict(zip(IDBENCH.times, (raw_ms, id_ms))),
            **dict(zip(IDBENCH.syncs, (raw_sync_ms, id_sync_ms))),
            IDBENCH.memory: ended["peak_rss_kib"],
        }
        return figures, {IDBENCH.name: round(wall_ms, 1)}

    def run_limit(self, limit):
        """One limit's milliseconds and write calls, and the wall clock around it;
        started through the launcher, as idbench is, so that both are pinned alike."""
        started = time.perf_counter_ns()
        child, report = launch(
            [self.config.write_limits, self.config.work, limit.argument],
            self.config.cpus,
            stdout=subprocess.PIPE,
            text=True,
        )
        self._watched(child, launched_pid(report))
        out, _ = child.communicate()
        wall_ms = round((time.perf_counter_ns() - started) / 1e6, 1)
        self.children = []
        status = launch_report(report)["status"]
        if child.returncode != 0 or status != 0:
            raise BenchError(f"write_limits {limit.argument} failed (exit {status})")
        values = parse_key_values(out)
        if "ms" not in values or "writes" not in values:
            raise BenchError(f"write_limits {limit.argument} printed no figure: {out.strip()}")
        return int(values["ms"]), int(values["writes"]), wall_ms

    def measure_limit(self, limit):
        """One limit run: its figures (with --sync, the fsync of its file too) and the
        wall clock around it; its write calls kept where the record holds them."""
        ms, writes, wall = self.run_limit(limit)
        figures = {limit.times[0]: ms}
        for run in limit.write_calls:
            self.write_calls["limits"][run] = writes
        synced = ""
        for key, name in zip(limit.syncs, limit.outputs):
            figures[key] = self.timed_sync(name)
            synced = f"; sync {figures[key]} ms" if self.config.sync else ""
        self.say(f"  {limit.label}: {ms} ms{synced}")
        return figures, {limit.name: wall}

    def measure_raw_limit(self):
        self.prepare_sink("raw")
        return self.measure_limit(RAW_LIMIT)

    def lead_in(self):
        """On the disk sink, an ID limit starts right after a RAW-sized write, as
        idbench's ID run does: a RAW limit whose figure is not counted."""
        if self.config.sink == "disk":
            self.prepare_sink("raw")
            self.run_limit(RAW_LIMIT)
            self.timed_sync(RAW_LIMIT.outputs[0])

    def measure_id_write_limit(self, after_raw_limit=False):
        """The ID write limit; right after this bench's RAW limit it needs no lead-in."""
        if not after_raw_limit:
            self.lead_in()
        self.prepare_sink("id")
        return self.measure_limit(ID_WRITE_LIMIT)

    def measure_id_lookup_limit(self):
        self.lead_in()
        self.prepare_sink("id")
        return self.measure_limit(ID_LOOKUP_LIMIT)

    def measure_limits(self):
        figures, wall = self.measure_raw_limit()
        for part_figures, part_wall in (
            self.measure_id_write_limit(after_raw_limit=True),
            self.measure_id_lookup_limit(),
        ):
            figures.update(part_figures)
            wall.update(part_wall)
        return figures, wall

    def measure_program(self, program):
        """One program of a repeat interleaved by program (see PROGRAMS), on its own:
        each ID limit with its own lead-in, so that it starts as it would after the RAW
        limit of its own bench, whatever ran just before."""
        measures = {
            IDBENCH.name: self.measure_idbench,
            RAW_LIMIT.name: self.measure_raw_limit,
            ID_WRITE_LIMIT.name: self.measure_id_write_limit,
            ID_LOOKUP_LIMIT.name: self.measure_id_lookup_limit,
        }
        return measures[program]()

    def warm_up(self, setup=None):
        """The first large write after a pause is much slower on some disks, whoever
        makes it; one RAW limit run, discarded, takes that cost before anything counts.
        setup names it in the progress, as the repeats' lines do."""
        self.say(f"warm-up, {setup or f'{self.config.sink} sink'}...")
        self.prepare_sink("raw")
        self.run_limit(RAW_LIMIT)

    def run_repeat(self, number):
        """Repeat `number` (from 1): idbench and its limits, in an order that alternates
        from one repeat to the next, so that neither side always runs first on a disk
        that is still busy with what came before."""
        parts = [self.measure_idbench, self.measure_limits]
        return repeat_of(number, [measure_part() for measure_part in side_order(number, parts)])

    @staticmethod
    def repeat_of(number, parts):
        """Repeat `number` made of its programs' (figures, wall clock) parts, for a
        batch interleaved by program."""
        return repeat_of(number, parts)

    def clear(self):
        """Removes every output file, so that the next setup of a batch, perhaps in the
        same DIR, starts with the space and the disk that this one found."""
        for name in OUTPUTS:
            self.path(name).unlink(missing_ok=True)

    def result(self, repeats):
        """The bench's result: the repeats, the write calls and the log."""
        return {"repeats": repeats, "write_calls": self.write_calls, "log": self.log}

    def stop_child(self):
        """Ends what is still running: idbench itself as well as its launcher."""
        for child, pid in self.children:
            if pid is not None:
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            if child.returncode is None:
                child.kill()
                child.wait()
        self.children = []


# The programs of a repeat by name, idbench's side first, in the order the limits run.
PROGRAMS = tuple(program.name for program in PROGRAM_TABLE)


def side_order(number, parts):
    """parts (idbench's side first) in the order repeat `number` runs them: idbench
    first in odd repeats, the limits first in even ones."""
    return list(parts) if number % 2 else [*parts[1:], parts[0]]


def repeat_of(number, parts):
    """A repeat's entry of the record from its programs' (figures, wall clock) parts."""
    figures, wall = {}, {}
    for part_figures, part_wall in parts:
        figures.update(part_figures)
        wall.update(part_wall)
    repeat = {key: figures[key] for key in MEASURED}
    repeat["order"] = "idbench first" if number % 2 else "limits first"
    repeat["wall_ms"] = {run: wall[run] for run in WALL_RUNS}
    return repeat


def build(preset):
    """Builds idbench and write_limits with the preset; their paths."""
    commands = [
        ["cmake", "--preset", preset],
        ["cmake", "--build", "--preset", preset, "--target", "idbench", "write_limits"],
    ]
    for command in commands:
        result = subprocess.run(command, cwd=ROOT, capture_output=True, text=True, check=False)
        if result.returncode != 0:
            raise BenchError(
                f"the {preset} build failed:\n{result.stdout[-2000:]}" f"{result.stderr[-2000:]}"
            )
    build_dir = ROOT / "build" / preset
    return build_dir / "idbench", build_dir / "bench" / "write_limits"


def run_tool(command):
    result = subprocess.run(command, capture_output=True, text=True, check=False)
    if result.returncode != 0:
        raise BenchError(f"{' '.join(command)} failed: {result.stderr.strip()}")
    return parse_key_values(result.stdout)
