"""How busy the CPUs were between two moments, from /proc/stat, and how much of it was
this process's and its children's own: the load the run's CPUs carried from others."""

import os
import resource
from dataclasses import dataclass
from pathlib import Path


def cpu_times(text):
    """Each CPU's busy and whole time in clock ticks, by number, from /proc/stat's text:
    busy is all but idle and iowait (steal too: the host's other guests had the CPU;
    guest time is already in user and nice)."""
    times = {}
    for line in text.splitlines():
        name, *fields = line.split() or [""]
        if not (name.startswith("cpu") and name[3:].isdigit()) or len(fields) < 4:
            continue
        values = [int(field) for field in fields[:8]]
        idle = sum(values[3:5])
        times[int(name[3:])] = (sum(values) - idle, sum(values))
    return times


@dataclass(frozen=True)
class CpuReading:
    """The CPUs' times from /proc/stat (None when unreadable) and the CPU time of this
    process and its finished children, in clock ticks, at one moment."""

    cpus: dict
    own: float

    @classmethod
    def now(cls, stat="/proc/stat"):
        try:
            text = Path(stat).read_text(encoding="utf-8", errors="replace")
        except OSError:
            text = None
        used = [resource.getrusage(who) for who in (resource.RUSAGE_SELF, resource.RUSAGE_CHILDREN)]
        own = sum(usage.ru_utime + usage.ru_stime for usage in used)
        return cls(cpu_times(text) if text else None, own * os.sysconf("SC_CLK_TCK"))


def others_share(start, end, cpus=None):
    """The share of the time of cpus (None: every CPU) that other work kept them busy
    between two readings: their busy time less the CPU time of this process and its
    children, the run's own, as if all of it ran there; None when unknown."""
    if not start.cpus or not end.cpus:
        return None
    shared = [cpu for cpu in (cpus or end.cpus) if cpu in start.cpus and cpu in end.cpus]
    busy = sum(end.cpus[cpu][0] - start.cpus[cpu][0] for cpu in shared)
    whole = sum(end.cpus[cpu][1] - start.cpus[cpu][1] for cpu in shared)
    if whole <= 0:
        return None
    return min(1, max(0, busy - (end.own - start.own)) / whole)
