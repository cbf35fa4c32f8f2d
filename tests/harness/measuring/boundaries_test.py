"""Tests of what is counted for each run at the boundaries idbench prints
(harness.measuring.boundaries, through harness.measuring.program_runs.run_idbench) and
around a limit's loop in write_limits.

WRITE_LIMITS, when set, names a built write_limits to check against `perf stat`."""

import errno
import inspect
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

from fixtures import reachable_directory
from recorded.counters.samples_test import NO_COUNTERS, refusing_with, said_for
from harness.recorded.counters import checks as counter_checks
from harness.measuring.repeats import BenchConfig
from harness.measuring.boundaries import limit_counters
from harness.shown.counters import counter_blocks
from harness.recorded.counters.samples import HardwareCounters, absent_here
from harness.measuring.launching import Children
from harness.measuring.program_runs import process_io, run_idbench
from harness.measuring.sink import Sink


# A stand-in for idbench: its console as idbench's (1000 strings, the RAW line, an empty
# line, the prompt, the ID line, each flushed), each run a known stretch of CPU time, and
# a known stretch just outside each boundary (OUTSIDE, in seconds, set before it).
FAKE_IDBENCH = """import sys, time
def burn(seconds):
    started, wall = time.thread_time(), time.monotonic()
    while time.thread_time() - started < seconds:
        pass
    return round((time.monotonic() - wall) * 1000)
for i in range(1000):
    if i == 999:
        burn(OUTSIDE)
    sys.stdout.write(f"string{i}\\n")
    sys.stdout.flush()
raw_ms = burn(0.5)
with open("test-raw.dat", "wb") as raw:
    raw.write(b"r" * 10)
sys.stdout.write(f"RAW:{raw_ms}ms\\n")
sys.stdout.flush()
burn(OUTSIDE)
for text in ("\\n", "Press any key to continue..."):
    sys.stdout.write(text)
    sys.stdout.flush()
sys.stdin.readline()
id_ms = burn(0.8)
with open("test-id.dat", "wb") as ids:
    ids.write(b"i" * 20)
sys.stdout.write(f"ID :{id_ms}ms\\n")
sys.stdout.flush()
burn(OUTSIDE)
"""


# The CPU seconds the stand-in burns just outside its runs (before its last string,
# between the RAW line and the prompt, after the ID line): what a run's count taken at a
# neighbouring line would gain.
OUTSIDE_SECONDS = 0.2


def hardware_counted():
    """Whether this process may count its own instructions, user and kernel apart."""
    return absent_here() is None


class IdbenchBoundaries(unittest.TestCase):
    """idbench's runs counted from outside, at the boundaries it prints."""

    def setUp(self):
        self.work = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.work)
        script = self.work / "idbench"
        script.write_text(f"#!{sys.executable}\nOUTSIDE = {OUTSIDE_SECONDS}\n{FAKE_IDBENCH}")
        script.chmod(0o755)
        self.config = BenchConfig(
            "null", False, self.work, idbench=script, sizes={"raw_bytes": 10, "id_bytes": 20}
        )

    def run_fake(self, open_counters=HardwareCounters, read_io=process_io):
        sink = Sink("null", False, self.work)
        sink.prepare("raw")
        return run_idbench(self.config, sink, Children(), open_counters, read_io)

    def test_counts_that_lag_behind_the_prompt_are_read_again(self):
        # As a writer preempted inside its write of the prompt is counted: without it.
        readings = []

        def lagging(pid):
            calls, written = process_io(pid)
            readings.append((calls, written))
            return (calls - 1, written - 28) if len(readings) == 1 else (calls, written)

        run = self.run_fake(read_io=lagging)
        # The RAW file's 10 bytes in 1 write call, the 1003 console writes apart.
        self.assertEqual(run.write_calls, {"raw": 1, "id": 1})
        self.assertGreaterEqual(len(readings), 3)

    def test_each_run_is_counted_between_its_boundaries(self):
        run = self.run_fake()
        runs = run.counters["runs"]
        for name, seconds in (("raw", 0.5), ("id", 0.8)):
            with self.subTest(run=name):
                counted = runs[name]
                # Its burn, its file and its lines: a few ms over. A sample late by its
                # sampling error misses that much of the run, or counts that much of the
                # stand-in's burn beyond it.
                late = counted["sampling_error_ms"]
                self.assertGreaterEqual(counted["cpu_ms"] + late, seconds * 1000)
                self.assertLess(counted["cpu_ms"], seconds * 1000 + 20 + late)
                # The stand-in's own clock is of its burn alone: the error is how late the
                # samples came (a few ms, more on busy CPUs). A count taken at a
                # neighbouring line has a window 200 ms off the stand-in's own (and an
                # error taken as the window itself is 500 ms and more): over 100 ms.
                self.assertLess(counted["sampling_error_ms"], 100)
                # User and kernel apart, in clock ticks of 10 ms at each end, read a
                # moment before the CPU time within the same sample (its error holds it).
                split = counted["user_ms"] + counted["kernel_ms"]
                self.assertLessEqual(abs(split - counted["cpu_ms"]), 20 + late, counted)
                if hardware_counted():
                    self.assertGreater(counted["instructions_user"], 10**8)
                    self.assertGreater(counted["instructions_kernel"], 0)
        repeat = {**run.figures, "counters": run.counters}
        self.assertEqual(counter_checks.wall_against_cpu(1, repeat), [])
        # The stand-in's interpreter starts outside its runs: only the upper bound holds.
        process = run.counters["processes"]["idbench"]
        whole = process["user_ms"] + process["kernel_ms"]
        self.assertLessEqual(runs["raw"]["cpu_ms"] + runs["id"]["cpu_ms"], whole + 2)
        self.assertEqual(runs["raw"]["write_calls"], 1)

    def test_refused_counters_are_absent_with_the_reason_and_nothing_fails(self):
        run = self.run_fake(
            lambda pid: HardwareCounters(pid, open_event=refusing_with(errno.ENOENT))
        )
        self.assertEqual(run.counters["hardware_absent"], NO_COUNTERS)
        for name in ("raw", "id"):
            counted = run.counters["runs"][name]
            self.assertIsNone(counted["instructions_user"])
            self.assertIsNone(counted["cycles_kernel"])
            self.assertIsNone(counted["sampling_error_instructions"])
            self.assertGreater(counted["cpu_ms"], 400)
        record = {"repeats": [{"counters": run.counters}], "median": {}, "min": {}, "max": {}}
        for part in ("median", "min", "max"):
            record[part] = dict.fromkeys(counter_report_keys())
        printed = [line for block in counter_blocks(record) for line in block.lines]
        self.assertIn(f"Hardware counters: none ({NO_COUNTERS}).", printed)


def counter_report_keys():
    from harness.shown.views import COUNTER_ROWS

    return COUNTER_ROWS


def perf_stat(command):
    """perf stat's instructions of command in user space and in the kernel, and its output."""
    with tempfile.NamedTemporaryFile("r") as counted:
        out = subprocess.run(
            ["perf", "stat", "-x,", "-o", counted.name, "-e", "instructions:u,instructions:k"]
            + command,
            capture_output=True,
            text=True,
            check=True,
        ).stdout
        rows = [line.split(",") for line in counted.read().splitlines() if "instructions" in line]
    return {row[2]: int(row[0]) for row in rows}, out


@unittest.skipUnless(os.environ.get("WRITE_LIMITS"), "WRITE_LIMITS names no build")
class WriteLimitsCounters(unittest.TestCase):
    """A limit's counters, counted in write_limits around its loop, on the null sink."""

    def setUp(self):
        self.work = reachable_directory()
        self.addCleanup(shutil.rmtree, self.work)
        (self.work / "limit-raw.dat").symlink_to("/dev/null")
        self.command = [os.environ["WRITE_LIMITS"], str(self.work), "raw"]

    @unittest.skipUnless(shutil.which("perf"), "perf is not installed")
    def test_its_instructions_agree_with_perf_stat_of_the_same_process(self):
        absent = absent_here()
        if absent:
            self.skipTest(f"no hardware counters: {absent}")
        whole, out = perf_stat(self.command)
        loop, absent = limit_counters(out)
        self.assertIsNone(absent)
        # The loop is most of the process; outside it, the data is built (about 2 %).
        user, kernel = whole["instructions:u"], whole["instructions:k"]
        self.assertLessEqual(loop["instructions_user"], user)
        self.assertGreater(loop["instructions_user"], 0.95 * user)
        self.assertLessEqual(loop["instructions_kernel"], kernel)
        self.assertGreater(loop["instructions_kernel"], 205 * 100)  # its 205 write calls

    def test_counters_refused_to_an_unprivileged_user_are_absent_with_the_reason(self):
        if os.geteuid() != 0:
            self.skipTest("not root: no other user to run it as")
        # What it runs copied where that user may reach it: the checkout may be private.
        opener = inspect.getsourcefile(HardwareCounters)
        for name, source in (("write_limits", self.command[0]), ("counters.py", opener)):
            shutil.copy(source, self.work / name)
            (self.work / name).chmod(0o755)
        as_nobody = {"capture_output": True, "text": True, "check": True}
        as_nobody.update(user=65534, group=65534, cwd=self.work)
        # What perf_event_open says to that user here: no counters, or refused.
        probe = (
            "import os, sys; sys.path.insert(0, '.'); import counters; "
            "print(counters.HardwareCounters(os.getpid(), False).error)"
        )
        found = subprocess.run([sys.executable, "-I", "-S", "-c", probe], **as_nobody).stdout
        if found.strip() == "None":
            self.skipTest("that user may count them here (kernel.perf_event_paranoid below 2)")
        command = [str(self.work / "write_limits"), str(self.work), "raw"]
        result = subprocess.run(command, **as_nobody)
        counted, absent = limit_counters(result.stdout)
        self.assertEqual(absent, said_for(int(found)))
        self.assertIsNone(counted["instructions_user"])
        self.assertGreater(counted["cpu_ms"], 0)


if __name__ == "__main__":
    unittest.main()
