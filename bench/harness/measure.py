"""Measuring: the sinks, idbench and write_limits started and watched, their write
calls from /proc/PID/io, and the interleaved repeats."""

import os
import re
import subprocess
import sys
import time

from harness import ROOT, BenchError
from harness.context import parse_key_values
from harness.record import FIGURES

PROMPT = b"Press any key to continue..."
# Before the pause idbench writes 1000 strings, the RAW report, an empty line and the
# prompt, each flushed: one write call apiece into a regular file. After it, one more:
# the ID report.
CONSOLE_WRITES_BEFORE_PAUSE = 1003
CONSOLE_WRITES_AFTER_PAUSE = 1
OUTPUTS = (
    "test-raw.dat",
    "test-id.dat",
    "limit-raw.dat",
    "limit-id-write.dat",
    "limit-id-lookup.dat",
)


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


class Bench:
    def __init__(self, args, idbench, write_limits, work, sizes):
        self.args = args
        self.idbench = idbench
        self.write_limits = write_limits
        self.work = work
        self.sizes = sizes
        self.log = []
        self.child = None
        self.write_calls = {"raw": None, "id": None, "limits": {"raw": None, "id": None}}

    def say(self, line):
        self.log.append(line)
        print(line, file=sys.stderr, flush=True)

    def prepare_sink(self, kind):
        """Before a RAW figure (idbench, whose RAW run comes first, or the RAW limit):
        remove every file and sync, so that each starts just after a RAW-sized file was
        removed. Before an ID limit: keep the RAW limit's file and do not sync, as
        idbench's ID run starts right after its own RAW run. At most idbench's two
        files, or the RAW limit's file and one ID limit's, exist at once."""
        for name in OUTPUTS:
            if not (kind == "id" and name == "limit-raw.dat"):
                (self.work / name).unlink(missing_ok=True)
        if self.args.sink == "null":
            for name in OUTPUTS:
                if not (self.work / name).is_symlink():
                    (self.work / name).symlink_to("/dev/null")
        elif kind == "raw":
            os.sync()

    def timed_sync(self, name):
        """With --sync, the milliseconds an fsync of the file in the work directory takes
        (until its data is on the disk); None without."""
        if not self.args.sync:
            return None
        descriptor = os.open(self.work / name, os.O_RDONLY)
        try:
            start = time.perf_counter_ns()
            os.fsync(descriptor)
            return round((time.perf_counter_ns() - start) / 1e6, 1)
        finally:
            os.close(descriptor)

    def _start(self, command, **kwargs):
        self.child = subprocess.Popen(command, **kwargs)
        return self.child

    def measure_idbench(self):
        """Runs idbench, holding its pause open to count the RAW run's write calls."""
        self.prepare_sink("raw")
        out_path = self.work / "idbench.out"
        with open(out_path, "wb") as out:
            child = self._start(
                [str(self.idbench)], cwd=self.work, stdin=subprocess.PIPE, stdout=out
            )
        pid = child.pid
        while (
            os.waitid(os.P_PID, pid, os.WEXITED | os.WNOHANG | os.WNOWAIT) is None
            and not out_path.read_bytes()[-len(PROMPT) :] == PROMPT
        ):
            time.sleep(0.02)
        at_pause = process_io(pid)
        console_at_pause = out_path.stat().st_size
        # Its RAW file is closed by now; the ID run starts on a disk with no writeback
        # pending, as the ID limits do.
        raw_sync_ms = (
            self.timed_sync("test-raw.dat") if (self.work / "test-raw.dat").exists() else None
        )
        try:
            child.stdin.write(b"\n")
            child.stdin.close()
        except BrokenPipeError:
            pass
        os.waitid(os.P_PID, pid, os.WEXITED | os.WNOWAIT)
        at_end = process_io(pid)
        _, status, usage = os.wait4(pid, 0)
        child.returncode = os.waitstatus_to_exitcode(status)
        self.child = None

        output = out_path.read_bytes()
        if child.returncode != 0:
            raise BenchError(
                f"idbench failed (exit {child.returncode}): "
                f"{output[-200:].decode(errors='replace')}"
            )
        raw_ms, id_ms = parse_idbench_output(output)
        if raw_ms is None or id_ms is None:
            raise BenchError(f"idbench printed no figure: {output[-200:].decode(errors='replace')}")
        written = {}
        if at_pause and at_end:
            console_after = len(output) - console_at_pause
            written = {
                "raw": at_pause[1] - console_at_pause,
                "id": at_end[1] - at_pause[1] - console_after,
            }
            self.write_calls["raw"] = at_pause[0] - CONSOLE_WRITES_BEFORE_PAUSE
            self.write_calls["id"] = at_end[0] - at_pause[0] - CONSOLE_WRITES_AFTER_PAUSE
        for run, name in (("raw", "test-raw.dat"), ("id", "test-id.dat")):
            expected = self.sizes[f"{run}_bytes"]
            if run in written and written[run] != expected:
                raise BenchError(f"idbench wrote {written[run]} bytes into {name}, not {expected}")
            if self.args.sink == "disk" and (self.work / name).stat().st_size != expected:
                raise BenchError(
                    f"{name} holds {(self.work / name).stat().st_size} bytes, " f"not {expected}"
                )
        id_sync_ms = self.timed_sync("test-id.dat")
        synced = f"; syncs {raw_sync_ms} ms and {id_sync_ms} ms" if self.args.sync else ""
        self.say(f"  idbench: RAW {raw_ms} ms, ID {id_ms} ms{synced}")
        return {
            "raw_ms": raw_ms,
            "id_ms": id_ms,
            "peak_rss_kib": usage.ru_maxrss,
            "raw_sync_ms": raw_sync_ms,
            "id_sync_ms": id_sync_ms,
        }

    def run_limit(self, limit):
        child = self._start(
            [str(self.write_limits), str(self.work), limit], stdout=subprocess.PIPE, text=True
        )
        out, _ = child.communicate()
        self.child = None
        if child.returncode != 0:
            raise BenchError(f"write_limits {limit} failed (exit {child.returncode})")
        values = parse_key_values(out)
        if "ms" not in values or "writes" not in values:
            raise BenchError(f"write_limits {limit} printed no figure: {out.strip()}")
        return int(values["ms"]), int(values["writes"])

    def measure_limits(self):
        figures = {}
        self.prepare_sink("raw")
        figures["raw_limit_ms"], self.write_calls["limits"]["raw"] = self.run_limit("raw")
        figures["raw_limit_sync_ms"] = self.timed_sync("limit-raw.dat")
        synced = f"; sync {figures['raw_limit_sync_ms']} ms" if self.args.sync else ""
        self.say(f"  RAW limit: {figures['raw_limit_ms']} ms{synced}")
        self.prepare_sink("id")
        figures["id_write_limit_ms"], self.write_calls["limits"]["id"] = self.run_limit("id-write")
        self.say(f"  ID write limit: {figures['id_write_limit_ms']} ms")
        if self.args.sink == "disk":
            # The ID lookup limit, too, starts right after a RAW-sized write, as
            # idbench's ID run does; this RAW limit's figure is not counted.
            self.prepare_sink("raw")
            self.run_limit("raw")
            self.timed_sync("limit-raw.dat")
        self.prepare_sink("id")
        figures["id_lookup_limit_ms"], _ = self.run_limit("id-lookup")
        self.say(f"  ID lookup limit: {figures['id_lookup_limit_ms']} ms")
        return figures

    def run(self):
        # The first large write after a pause is much slower on some disks, whoever
        # makes it; one RAW limit run, discarded, takes that cost before anything counts.
        self.say(f"warm-up ({self.args.sink} sink)...")
        self.prepare_sink("raw")
        self.run_limit("raw")
        repeats = []
        # The order alternates, so that neither side always runs first on a disk that
        # is still busy with what came before.
        for number in range(1, self.args.repeat + 1):
            self.say(f"repeat {number} of {self.args.repeat} ({self.args.sink} sink)...")
            if number % 2:
                figures = self.measure_idbench()
                figures.update(self.measure_limits())
            else:
                figures = self.measure_limits()
                figures.update(self.measure_idbench())
            figures["order"] = "idbench first" if number % 2 else "limits first"
            repeats.append({key: figures[key] for key in FIGURES + ("order",)})
        return repeats

    def stop_child(self):
        if self.child is not None and self.child.returncode is None:
            self.child.kill()
            self.child.wait()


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
