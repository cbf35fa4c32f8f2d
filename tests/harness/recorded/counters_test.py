"""Tests of what the processor and the scheduler count for each run
(harness.recorded.counters.samples,
harness.measuring.boundaries, harness.recorded.counters.checks) and of the launcher's memory figure.

WRITE_LIMITS, when set, names a built write_limits to check against `perf stat`."""

import copy
import errno
import inspect
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

from fixtures import reachable_directory
from harness import ROOT
from harness.recorded.counters import checks as counter_checks
from harness.measuring.repeats import BenchConfig
from harness.recorded.record import load
from harness.shown.report import report_lines
from harness.measuring.boundaries import limit_counters
from harness.shown.chart import plot_script
from harness.shown.counters import counter_blocks
from harness.recorded.counters.samples import HardwareCounters, absent_here, refusal
from harness.measuring.launching import Children, launch, launch_report, launched_pid
from harness import BenchError
from harness.measuring.program_runs import io_once_settled, process_io, run_idbench
from harness.measuring.sink import Sink
from harness.recorded.warnings.checks import contention

MIB = 1024
# A program that fills a known amount of memory, every page touched, and then says its
# own peak resident memory (VmHWM, in KiB).
FILLS_AND_SAYS = [
    sys.executable,
    "-I",
    "-S",
    "-c",
    "import sys; b = b'x' * (int(sys.argv[1]) << 20); "
    "print([l for l in open('/proc/self/status') if l.startswith('VmHWM')][0].split()[1])",
]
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


def paranoid():
    with open("/proc/sys/kernel/perf_event_paranoid", encoding="ascii") as level:
        return int(level.read())


NO_COUNTERS = "this machine's processor exposes no hardware counters, as on many virtual machines"


def said_for(number):
    """What the report must say when perf_event_open refuses with error number."""
    refused = "the kernel refuses them to this user (kernel.perf_event_paranoid is"
    return {
        errno.ENOENT: NO_COUNTERS,
        errno.ENODEV: NO_COUNTERS,
        errno.EOPNOTSUPP: NO_COUNTERS,
        errno.EACCES: f"{refused} {paranoid()}; root may count them)",
        errno.EPERM: "the system refuses them to this process, as a container's security profile "
        "may",
        errno.EINVAL: "perf_event_open refused: Invalid argument",
    }[number]


def refusing_with(number):
    """perf_event_open's stand-in that refuses the second counter with error number."""
    opened = []

    def open_event(attr, pid, group_fd):
        if opened:
            raise OSError(number, f"perf_event_open refused: {os.strerror(number)}")
        opened.append(os.open(os.devnull, os.O_RDONLY))
        return opened[-1]

    return open_event


REFUSALS = (errno.ENOENT, errno.ENODEV, errno.EOPNOTSUPP, errno.EACCES, errno.EPERM, errno.EINVAL)


class Refusals(unittest.TestCase):
    """Why the hardware counters are absent, in a user's words, for each refusal."""

    def test_each_refusal_of_perf_event_open_is_said_for_what_it_means(self):
        for number in REFUSALS:
            with self.subTest(errno.errorcode[number]):
                counters = HardwareCounters(os.getpid(), open_event=refusing_with(number))
                self.assertEqual((counters.absent, counters.fds), (said_for(number), []))
                self.assertEqual(counters.error, number)
                self.assertIsNone(counters.read())

    def test_write_limits_refusals_are_said_for_what_they_mean(self):
        line = "counters window_ns=5 user_us=1000 kernel_us=2000 run_delay_ns=7"
        for number in REFUSALS:
            with self.subTest(errno.errorcode[number]):
                printed = (
                    f"{line} hardware_errno={number} hardware_absent=perf_event_open refused: "
                    f"{os.strerror(number)}\n"
                )
                counted, absent = limit_counters(printed)
                self.assertEqual(absent, said_for(number))
                self.assertEqual((counted["cpu_ms"], counted["instructions_user"]), (3.0, None))
        # What it says without an error number stands as it is.
        other = f"{line} hardware_absent=the counters could not be read\n"
        self.assertEqual(limit_counters(other)[1], "the counters could not be read")

    def test_the_kernel_setting_is_said_where_it_can_be_read(self):
        self.assertEqual(
            refusal(errno.EACCES, lambda: 3),
            "the kernel refuses them to this user (kernel.perf_event_paranoid is 3; root may "
            "count them)",
        )
        self.assertEqual(
            refusal(errno.EACCES, lambda: None), "the kernel refuses them to this user"
        )


def wait_until(done, failure, limit=120):
    """Looks until done() holds, for at most limit seconds (a bound for a machine that
    hangs, not a pace)."""
    deadline = time.monotonic() + limit
    while not done():
        if time.monotonic() > deadline:
            raise AssertionError(f"{failure} in {limit} s")
        time.sleep(0.01)


def process_state(pid):
    """A process's state letter (Z: a zombie, not reaped yet); None once it is gone."""
    try:
        with open(f"/proc/{pid}/stat", encoding="ascii") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0]
    except FileNotFoundError:
        return None


def sleeps_reading(pid, fd):
    """Whether process pid sleeps in a system call on file descriptor fd (its first
    argument, in /proc/PID/syscall); the test is skipped where that cannot be read."""
    try:
        fields = Path(f"/proc/{pid}/syscall").read_text(encoding="ascii").split()
    except OSError as error:
        raise unittest.SkipTest(f"/proc/PID/syscall cannot be read here: {error}")
    return len(fields) > 1 and fields[0] not in ("running", "-1") and int(fields[1], 16) == fd


class LauncherHold(unittest.TestCase):
    """With a hold, the program starts on b"g" and stays unreaped until the hold closes."""

    def test_the_program_waits_for_its_start_and_for_its_last_sample(self):
        hold, start = os.pipe()
        held = hold  # the hold's number in the launcher too (passed as it is)
        child, report = launch(["true"], hold=hold)
        pid = launched_pid(report)
        os.write(start, b"g")
        # Once the launcher sleeps reading the hold (after the program's end), it
        # reaps nothing more until the hold closes: the program must be there, a zombie.
        wait_until(lambda: sleeps_reading(child.pid, held), "the launcher never read its hold")
        self.assertEqual(process_state(pid), "Z", "reaped before the hold closed")
        self.assertIsNone(child.poll())
        os.close(start)
        self.assertEqual(child.wait(timeout=10), 0)
        self.assertFalse(os.path.exists(f"/proc/{pid}"))

    def test_a_hold_closed_without_the_start_starts_nothing(self):
        hold, start = os.pipe()
        child, report = launch(["true"], hold=hold)
        launched_pid(report)
        os.close(start)
        self.assertEqual(child.wait(timeout=10), 127)


class LauncherMemory(unittest.TestCase):
    def test_the_peak_is_the_programs_own_within_1_mib(self):
        for mib in (64, 256):
            with self.subTest(mib=mib):
                child, report = launch(
                    FILLS_AND_SAYS + [str(mib)], stdout=subprocess.PIPE, text=True
                )
                launched_pid(report)
                out, _ = child.communicate()
                own = int(out)
                peak = launch_report(report)["peak_rss_kib"]
                self.assertGreater(own, mib * MIB)
                self.assertLessEqual(abs(peak - own), 1 * MIB, (peak, own))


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


class SettledCounts(unittest.TestCase):
    """The pause's write counts, read only once the process is seen asleep or ended."""

    @staticmethod
    def scripted(states, counts):
        """Readers of a process's state and counts, each reading the next of its list (the
        last one again once at its end), and the log of what was read."""
        log = []

        def reader(kind, values):
            def read(pid):
                value = values[min(len([k for k, _ in log if k == kind]), len(values) - 1)]
                log.append((kind, value))
                return value

            return read

        return reader("state", states), reader("io", counts), log

    def test_counts_are_read_once_seen_waiting_until_two_agree(self):
        cases = [
            # Running at first (still inside its write): not read until asleep.
            ("asleep at last", ["R", "R", "S"], [(1003, 1028)], (1003, 1028)),
            ("asleep at once", ["S"], [(1003, 1028)], (1003, 1028)),
            # Read short while the last write returns: read again.
            ("short at first", ["S"], [(1002, 1000), (1003, 1028)], (1003, 1028)),
            ("ended", ["Z"], [(1004, 1050)], (1004, 1050)),
            ("gone", [None], [None], None),
        ]
        for name, states, counts, expected in cases:
            with self.subTest(name):
                state, io, log = self.scripted(states, counts)
                self.assertEqual(io_once_settled(7, io, state), expected)
                # Each reading of the counts right after a state in which every write is
                # counted.
                after = [log[i - 1] for i, (kind, _) in enumerate(log) if kind == "io"]
                self.assertLessEqual(set(after), {("state", "S"), ("state", "Z"), ("state", None)})
                self.assertGreaterEqual(len(after), 2)

    def test_a_process_never_seen_waiting_is_refused_with_its_state(self):
        for stuck in ("R", "D"):
            with self.subTest(stuck):
                state, io, log = self.scripted([stuck], [(1, 1)])
                with self.assertRaisesRegex(BenchError, f"within 0.05 s \\(its state: {stuck}\\)"):
                    io_once_settled(7, io, state, limit_s=0.05)
                self.assertNotIn("io", [kind for kind, _ in log])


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


def repeat_of(**changes):
    """A repeat whose counters agree: a process of 1000 ms of CPU time, its run 990 ms
    on a CPU and 10 ms waiting in a wall time of 1000 ms, and 460 kernel instructions
    per line of the ID runs, 1000 per call of the RAW limit."""
    run = {"cpu_ms": 990.0, "run_delay_ms": 10.0, "sampling_error_ms": 0.0}
    runs = {
        "id_write_limit": dict(run, instructions_kernel=460_000, write_calls=1000),
        "id_lookup_limit": dict(run, instructions_kernel=460_000, write_calls=1000),
        "raw_limit": dict(run, instructions_kernel=100_000, write_calls=100),
    }
    repeat = {
        "id_write_limit_ms": 1000,
        "id_lookup_limit_ms": 1000,
        "raw_limit_ms": 1000,
        "counters": {
            "runs": runs,
            "processes": {name: {"user_ms": 600.0, "kernel_ms": 400.0} for name in runs},
        },
    }
    for path, value in changes.items():
        run_name, key = path.split("__")
        repeat["counters"]["runs"][run_name][key] = value
    return repeat


# A sampling error that keeps the wall-clock check quiet.
LATE = {"id_write_limit__sampling_error_ms": 20.0}


class CounterChecks(unittest.TestCase):
    """Each cross-check at its edge: just inside passes, just outside is named."""

    def test_each_check_at_its_edge(self):
        cases = [
            ("agreeing", {}, None),
            # The runs within 2 ms over their process, and at most 5 % under it.
            ("cpu 2 ms over the process", {"id_write_limit__cpu_ms": 1002.0, **LATE}, None),
            ("cpu more over", {"id_write_limit__cpu_ms": 1002.1, **LATE}, "its whole process"),
            ("cpu 5 % under", {"id_write_limit__cpu_ms": 950.0}, None),
            ("cpu more under", {"id_write_limit__cpu_ms": 949.9}, "took 949.9 ms of CPU"),
            # The wall time against CPU time and waiting, 1 ms for the whole ms.
            ("waited up to the wall", {"raw_limit__run_delay_ms": 11.0}, None),
            ("waited past the wall", {"raw_limit__run_delay_ms": 11.1}, "less than its"),
            (
                "within the sampling error",
                {"raw_limit__run_delay_ms": 12.0, "raw_limit__sampling_error_ms": 1.0},
                None,
            ),
            # The same writes: the ID runs' kernel instructions per line within 2 %.
            ("2 % more per line", {"id_lookup_limit__instructions_kernel": 469_200}, None),
            ("more", {"id_lookup_limit__instructions_kernel": 469_300}, "469 kernel"),
            ("2 % fewer per line", {"id_lookup_limit__instructions_kernel": 450_800}, None),
            ("fewer", {"id_lookup_limit__instructions_kernel": 450_700}, "451 kernel"),
            # A write of the RAW limit's buffer costs no less than one of a line.
            ("RAW per call at the floor", {"raw_limit__instructions_kernel": 45_080}, None),
            ("RAW per call below", {"raw_limit__instructions_kernel": 45_070}, "451 kernel"),
        ]
        for name, changes, expected in cases:
            with self.subTest(name):
                found = counter_checks.counter_disagreements({"repeats": [repeat_of(**changes)]})
                if expected is None:
                    self.assertEqual(found, [])
                else:
                    self.assertEqual(len(found), 1, found)
                    self.assertIn(expected, found[0])

    def test_a_repeat_without_counters_has_nothing_to_check(self):
        repeat = copy.deepcopy(repeat_of())
        repeat["counters"] = None
        self.assertEqual(counter_checks.counter_disagreements({"repeats": [repeat]}), [])


# The figures of the hardware counters.
HARDWARE_FIGURES = (
    "id_user_instructions_per_line",
    "id_kernel_instructions_per_line",
    "id_kernel_cycles_per_line",
    "id_write_limit_kernel_instructions_per_line",
    "raw_limit_kernel_instructions_per_call",
)


def counted_nowhere(record, reason):
    """record as made where the hardware counters are absent for reason."""
    record = copy.deepcopy(record)
    for repeat in record["repeats"]:
        repeat["counters"]["hardware_absent"] = reason
    for part in ("median", "min", "max"):
        record[part].update(dict.fromkeys(HARDWARE_FIGURES))
    return record


class AsTheMachineAllows(unittest.TestCase):
    """The hardware counts demanded where the machine counts them, and null for the
    reason it gives where it does not; the record has 5 repeats."""

    def test_the_counts_against_what_the_machine_offers(self):
        counted = load(ROOT / "docs" / "aa-counters-setup-r1-1.json")
        refused = said_for(errno.EACCES)
        one_short = copy.deepcopy(counted)
        one_short["max"]["id_kernel_cycles_per_line"] = None
        one_said = counted_nowhere(counted, NO_COUNTERS)
        one_said["min"]["raw_limit_kernel_instructions_per_call"] = 5.0
        cases = [
            ("counted where it counts", counted, None, 0, None),
            ("one figure short", one_short, None, 1, "max id_kernel_cycles_per_line is None"),
            ("absent where it counts", counted_nowhere(counted, NO_COUNTERS), None, 5 + 15, None),
            (
                "absent where it has none",
                counted_nowhere(counted, NO_COUNTERS),
                NO_COUNTERS,
                0,
                None,
            ),
            ("absent where refused", counted_nowhere(counted, refused), refused, 0, None),
            ("another reason", counted_nowhere(counted, refused), NO_COUNTERS, 5, "refuses"),
            ("counted where it has none", counted, NO_COUNTERS, 5 + 15, "are counted, but"),
            ("a figure where it has none", one_said, NO_COUNTERS, 1, "is 5.0, though here"),
        ]
        for name, record, absent, problems, said in cases:
            with self.subTest(name):
                found = counter_checks.counted_as_the_machine_allows(record, absent)
                self.assertEqual(len(found), problems, found)
                if said:
                    self.assertIn(said, found[0])


class Contention(unittest.TestCase):
    def test_a_run_that_waited_over_2_percent_of_its_wall_time_is_warned_of(self):
        within = repeat_of(raw_limit__run_delay_ms=20.0)
        beyond = repeat_of(raw_limit__run_delay_ms=20.1)
        self.assertEqual(contention([within]), [])
        self.assertEqual(
            contention([within, beyond]),
            [
                {
                    "kind": "contention",
                    "message": "repeat 2: the RAW limit waited for a CPU 20 ms of its 1000 ms, "
                    "2.0% (over 2%): it was taken on a busy CPU",
                }
            ],
        )


# What the cross-checks found in the records measured here: one RAW run's samples,
# before the time they took to read was part of the sampling error; and, since, three
# RAW runs of idbench whose CPU time exceeds their own time and sampling error by 0.1 to
# 0.4 ms (of some 250 RAW runs with counters committed), not yet explained.
FOUND = {
    "aa-counters-setup-r1-1.json": [
        "repeat 2: idbench's RAW run took 2540 ms, less than its 2554.8 ms on a CPU and 1.2 ms "
        "waiting for one (less a sampling error of 14.6 ms)"
    ],
    "aa-duet-quiet-1.json": [
        "repeat 4: idbench's RAW run took 3129 ms, less than its 3145.6 ms on a CPU and 0.2 ms "
        "waiting for one (less a sampling error of 15.4 ms)"
    ],
    "aa-duet-quiet-2.json": [
        "repeat 9: idbench's RAW run took 3135 ms, less than its 3151.7 ms on a CPU and 0.1 ms "
        "waiting for one (less a sampling error of 15.7 ms)"
    ],
    "aa-program-quiet-1.json": [
        "repeat 4: idbench's RAW run took 2422 ms, less than its 2437.2 ms on a CPU and 0.1 ms "
        "waiting for one (less a sampling error of 14.0 ms)"
    ],
}
# And one ID run whose last sample came after idbench had been reaped, before the launcher
# kept it until then: no CPU time, waiting or switches (its hardware counters remain).
MISSED = {("aa-counters-quiet-pinned-r1-2.json", 2, "id")}
SCHEDULER = ("user_ms", "kernel_ms", "cpu_ms", "run_delay_ms", "voluntary_switches")
# What the processor counts, absent together where it counts nothing.
HARDWARE_KEYS = (
    "instructions_user",
    "instructions_kernel",
    "cycles_user",
    "cycles_kernel",
    "sampling_error_instructions",
)
NO_COUNTERS = "this machine's processor exposes no hardware counters, as on many virtual machines"


def counted_records():
    """The committed records whose repeats hold counters, by name."""
    for path in sorted((ROOT / "docs").glob("*.json")):
        if path.name != "platforms.json":
            record = load(path)
            if any(repeat.get("counters") for repeat in record["repeats"]):
                yield path.name, record


class MeasuredHere(unittest.TestCase):
    """The records measured on this machine hold every counter of every run, agree with
    the cross-checks, and sample idbench's ID run within 0.1 % of its instructions."""

    def test_every_run_is_counted_and_the_cross_checks_agree(self):
        names = []
        for name, record in counted_records():
            names.append(name)
            with self.subTest(name):
                found = counter_checks.counter_disagreements(record)
                self.assertEqual(found, FOUND.get(name, []))
                for number, repeat in enumerate(record["repeats"], 1):
                    # Measured where the processor counts, or where it does not (a virtual
                    # machine's): then every hardware count is absent for that stated reason.
                    absent = repeat["counters"]["hardware_absent"]
                    self.assertIn(absent, (None, NO_COUNTERS))
                    not_run = (repeat.get("absent") or {}).get("programs", [])
                    for run_name, run in repeat["counters"]["runs"].items():
                        if run_name in not_run:  # a round of idbench alone
                            self.assertEqual(set(run.values()), {None})
                            continue
                        if (name, number, run_name) in MISSED:
                            self.assertEqual([run[key] for key in SCHEDULER], [None] * 5)
                            continue
                        hardware = [key for key in run if key in HARDWARE_KEYS]
                        counted = [key for key in run if key not in HARDWARE_KEYS]
                        self.assertNotIn(None, [run[key] for key in counted])
                        expected = [None] * len(hardware) if absent else []
                        self.assertEqual(
                            [run[key] for key in hardware if absent or run[key] is None], expected
                        )
                    ids = repeat["counters"]["runs"]["id"]
                    if (name, number, "id") not in MISSED and not absent:
                        counted = ids["instructions_user"] + ids["instructions_kernel"]
                        self.assertLess(ids["sampling_error_instructions"], 0.001 * counted)
        self.assertIn("aa-counters-setup-r1-1.json", names)

    def test_the_report_and_the_chart_say_where_the_time_goes(self):
        record = load(ROOT / "docs" / "aa-counters-setup-r1-1.json")
        said = (
            "each flushed line costs 463 kernel instructions (the write itself) and 1021 in "
            "idbench itself; 43% of the ID run's CPU time is in the kernel"
        )
        # The chart's title has the medians (its whiskers the spread); the report's
        # sentence each figure's range too, and uncertain where it spreads too far.
        self.assertIn(f"Where the time goes: {said}", plot_script(record, "chart.svg"))
        ranged = (
            "each flushed line costs 463 (463–464) kernel instructions (the write itself) and "
            "1021 (1021–1021) in idbench itself; 43% (41%–43%) of the ID run's CPU time is in "
            "the kernel"
        )
        self.assertIn(f"Where the time goes: {ranged}.", report_lines(record))
        record["min"]["id_kernel_share"], record["max"]["id_kernel_share"] = 0.2, 0.6
        self.assertIn(
            "43% (20%–60%) of the ID run's CPU time is in the kernel, uncertain: the kernel "
            "share's repeats spread over 93% of their median (over 70%).",
            "\n".join(report_lines(record)),
        )


if __name__ == "__main__":
    unittest.main()
