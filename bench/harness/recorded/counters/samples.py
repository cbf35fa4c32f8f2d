"""What the processor and the scheduler counted for another process, read from outside
at the moments the harness chooses: its CPU time in user space and in the kernel
(/proc/PID/stat, in clock ticks), its time on a CPU and its time runnable but waiting
for one (/proc/PID/schedstat, in ns), its context switches (/proc/PID/status), and,
where the kernel allows it, its instructions and cycles, user and kernel apart
(perf_event_open, through ctypes). Only reads: nothing here writes to /proc.

A run's counters are the difference of two samples (run_counters), in the record's
shape; what could not be had is None, and why the hardware counters are absent is
said in one line."""

import ctypes
import errno
import os
import platform
import struct
import time

# perf_event_open's number, by machine; elsewhere there are no hardware counters.
PERF_EVENT_OPEN = {"x86_64": 298, "aarch64": 241}
PERF_TYPE_HARDWARE = 0
CYCLES, INSTRUCTIONS = 0, 1
# perf_event_attr's flag bits used here.
DISABLED, EXCLUDE_USER, EXCLUDE_KERNEL, EXCLUDE_HV, ENABLE_ON_EXEC = 1, 16, 32, 64, 4096
# The group's values with the time it was enabled and the time it counted.
READ_FORMAT = 1 | 2 | 8
# In the order they are read: instructions and cycles, each user then kernel.
HARDWARE = ("instructions_user", "instructions_kernel", "cycles_user", "cycles_kernel")
EVENTS = ((INSTRUCTIONS, False), (INSTRUCTIONS, True), (CYCLES, False), (CYCLES, True))
TICK_MS = 1000 / os.sysconf("SC_CLK_TCK")
# Why perf_event_open refused, in a user's words, by its error: no counters in the
# processor (no PMU, as in many virtual machines), counters this user may not use
# (kernel.perf_event_paranoid), or a security policy that forbids the call itself.
NO_COUNTERS = "this machine's processor exposes no hardware counters, as on many virtual machines"
REFUSED = "the kernel refuses them to this user"
REFUSALS = {
    errno.ENOENT: NO_COUNTERS,
    errno.ENODEV: NO_COUNTERS,
    errno.EOPNOTSUPP: NO_COUNTERS,
    errno.EACCES: REFUSED,
    errno.EPERM: "the system refuses them to this process, as a container's security profile may",
}
PARANOID = "/proc/sys/kernel/perf_event_paranoid"
# A run's counters in the record, in this order.
RUN_KEYS = (
    "user_ms",
    "kernel_ms",
    "cpu_ms",
    "run_delay_ms",
    "voluntary_switches",
    "involuntary_switches",
) + HARDWARE


class _Attr(ctypes.Structure):
    """perf_event_attr as of its first version (64 bytes), which every kernel accepts."""

    _fields_ = [
        ("type", ctypes.c_uint32),
        ("size", ctypes.c_uint32),
        ("config", ctypes.c_uint64),
        ("sample_period", ctypes.c_uint64),
        ("sample_type", ctypes.c_uint64),
        ("read_format", ctypes.c_uint64),
        ("flags", ctypes.c_uint64),
        ("wakeup_events", ctypes.c_uint32),
        ("bp_type", ctypes.c_uint32),
        ("config1", ctypes.c_uint64),
    ]


def _perf_event_open(attr, pid, group_fd):
    number = PERF_EVENT_OPEN.get(platform.machine())
    if number is None or not hasattr(ctypes, "CDLL"):
        raise OSError(f"no perf_event_open on {platform.system()} {platform.machine()}")
    libc = ctypes.CDLL(None, use_errno=True)
    libc.syscall.restype = ctypes.c_long
    fd = libc.syscall(
        ctypes.c_long(number), ctypes.byref(attr), pid, -1, group_fd, ctypes.c_ulong(0)
    )
    if fd < 0:
        number = ctypes.get_errno()
        raise OSError(number, f"perf_event_open refused: {os.strerror(number)}")
    return fd


def _paranoid():
    try:
        with open(PARANOID, encoding="ascii") as paranoid:
            return int(paranoid.read())
    except (OSError, ValueError):
        return None


def refusal(number, paranoid=_paranoid):
    """Why perf_event_open refused with error number, in a user's words."""
    said = REFUSALS.get(number)
    if said is None:
        return f"perf_event_open refused: {os.strerror(number)}"
    level = paranoid() if said == REFUSED else None
    if level is not None:
        said += f" (kernel.perf_event_paranoid is {level}; root may count them)"
    return said


class HardwareCounters:
    """The four counters of process pid in one group, counting from its next exec (or
    at once when it has exec'd already); absent holds why they could not be opened,
    error perf_event_open's error number when it refused them. open_event is
    perf_event_open's stand-in in tests."""

    def __init__(self, pid, on_exec=True, open_event=_perf_event_open):
        self.fds = []
        self.absent = None
        self.error = None
        try:
            for config, kernel in EVENTS:
                attr = _Attr(type=PERF_TYPE_HARDWARE, size=ctypes.sizeof(_Attr), config=config)
                attr.read_format = READ_FORMAT
                attr.flags = EXCLUDE_HV | (EXCLUDE_USER if kernel else EXCLUDE_KERNEL)
                if not self.fds and on_exec:
                    attr.flags |= DISABLED | ENABLE_ON_EXEC
                self.fds.append(open_event(attr, pid, self.fds[0] if self.fds else -1))
        except OSError as error:
            self.close()
            self.error = error.errno
            self.absent = refusal(error.errno) if error.errno else str(error)

    def read(self):
        """The four counts, or None (with absent saying why)."""
        if self.absent:
            return None
        data = os.read(self.fds[0], 8 * (3 + len(EVENTS)))
        count, enabled, running, *values = struct.unpack(f"{len(data) // 8}Q", data)
        if count != len(EVENTS) or running != enabled:
            # Shared with other counters, the group counted only part of the time.
            self.absent = "the processor could not count all four counters at once"
            return None
        return dict(zip(HARDWARE, values))

    def close(self):
        for fd in self.fds:
            os.close(fd)
        self.fds = []


def absent_here():
    """Why this process may not count its own hardware counters, all four at once; None
    when it may."""
    counters = HardwareCounters(os.getpid(), on_exec=False)
    counters.read()
    counters.close()
    return counters.absent


def _proc_read(pid, name):
    with open(f"/proc/{pid}/{name}", encoding="ascii") as file:
        return file.read()


def cpu_clock_ms(pid):
    """Process pid's CPU time so far in ms, on its CPU-time clock (in ns, where
    /proc/PID/stat has clock ticks); None where there is none. Of another process the
    kernel has it as of its last tick or switch, as /proc/PID/schedstat: a running one's
    lags by up to a scheduler tick."""
    try:
        libc = ctypes.CDLL(None, use_errno=True)
        clock = ctypes.c_int()
        if libc.clock_getcpuclockid(pid, ctypes.byref(clock)) != 0:
            return None
        return time.clock_gettime_ns(clock.value) / 1e6
    except (AttributeError, OSError):
        return None


def scheduler_sample(pid):
    """Process pid's CPU time (user and kernel, ms), time on a CPU and run-queue delay
    (ms) and context switches so far; None where /proc cannot say."""
    try:
        # The fields after the command's name, which may hold spaces.
        stat = _proc_read(pid, "stat").rsplit(")", 1)[1].split()
        on_cpu, delay = _proc_read(pid, "schedstat").split()[:2]
        status = dict(
            line.split(":\t", 1) for line in _proc_read(pid, "status").splitlines() if ":\t" in line
        )
        return {
            "user_ms": int(stat[11]) * TICK_MS,
            "kernel_ms": int(stat[12]) * TICK_MS,
            "cpu_ms": cpu_clock_ms(pid) or int(on_cpu) / 1e6,
            "run_delay_ms": int(delay) / 1e6,
            "voluntary_switches": int(status["voluntary_ctxt_switches"]),
            "involuntary_switches": int(status["nonvoluntary_ctxt_switches"]),
        }
    except (OSError, IndexError, KeyError, ValueError):
        return None


def sample(pid, hardware):
    """Everything counted of pid so far: with the harness's clock (ns) once read, and
    how long reading took (ns): its counters were read somewhere in that time."""
    began = time.perf_counter_ns()
    taken = {"hardware": hardware.read() if hardware else None}
    taken["scheduler"] = scheduler_sample(pid)
    taken["clock_ns"] = time.perf_counter_ns()
    taken["took_ns"] = taken["clock_ns"] - began
    return taken


def run_counters(before, after):
    """A run's counters from the samples at its start and at its end: every key of
    RUN_KEYS, None where either sample lacks it."""
    counters = dict.fromkeys(RUN_KEYS)
    for part in ("scheduler", "hardware"):
        if before[part] and after[part]:
            for key in before[part]:
                difference = after[part][key] - before[part][key]
                counters[key] = (
                    round(difference, 3) if isinstance(difference, float) else difference
                )
    return counters


def instructions(taken):
    """All the instructions (user and kernel) of a sample, or None."""
    hardware = taken and taken["hardware"]
    return hardware["instructions_user"] + hardware["instructions_kernel"] if hardware else None


def absent_run():
    """A run's counters in a repeat that did not make the run: every key the record
    holds of a run, null."""
    return dict.fromkeys(
        RUN_KEYS + ("sampling_error_ms", "sampling_error_instructions", "write_calls")
    )


def empty_counters(runs=(), processes=()):
    """A repeat's counters block before its programs ran: each of the runs and processes
    it holds, null until it runs (a round of idbench alone runs no limit)."""
    held = {run: absent_run() for run in runs}
    return {"runs": held, "processes": dict.fromkeys(processes), "hardware_absent": None}


def add_counters(counters, program_counters):
    """A program run's counters added to its repeat's; the first reason the hardware
    counters were absent is the repeat's."""
    if program_counters:
        counters["runs"].update(program_counters["runs"])
        counters["processes"].update(program_counters["processes"])
        counters["hardware_absent"] = (
            counters["hardware_absent"] or program_counters["hardware_absent"]
        )
