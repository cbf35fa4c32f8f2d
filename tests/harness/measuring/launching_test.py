"""Tests of the launcher (harness.measuring.launching): its hold on the program's start and
reaping, and its memory figure."""

import os
import subprocess
import sys
import time
import unittest
from pathlib import Path

from harness.measuring.launching import launch, launch_report, launched_pid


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


if __name__ == "__main__":
    unittest.main()
