"""Tests of why the hardware counters are absent (harness.recorded.counters.samples), in a
user's words, for each refusal of perf_event_open and of write_limits."""

import errno
import os
import unittest

from harness.measuring.boundaries import limit_counters
from harness.recorded.counters.samples import HardwareCounters, refusal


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


if __name__ == "__main__":
    unittest.main()
