"""Child programs started through the launcher (bench/launcher.py), so that their
peak memory is their own and they run pinned to the CPUs given; and stopped, every one
still running, when a run is interrupted or fails."""

import os
import signal
import subprocess
import sys
from pathlib import Path

# A program of its own beside the entry points, not a module of the package.
LAUNCHER = Path(__file__).resolve().parents[2] / "launcher.py"


def launch(command, cpus=None, hold=None, **kwargs):
    """Starts command through the launcher, pinned to cpus when given; the launcher's
    process and the pipe it reports on. With hold (a pipe's read end) the program
    starts only once b"g" is written to the pipe, and is reaped only once its write end
    is closed (see bench/launcher.py)."""
    pinning = ",".join(map(str, cpus)) if cpus else "any"
    report_read, report_write = os.pipe()
    passed = (report_write,) if hold is None else (report_write, hold)
    try:
        child = subprocess.Popen(
            [sys.executable, "-I", "-S", str(LAUNCHER), str(report_write)]
            + ["-" if hold is None else str(hold), pinning]
            + list(map(str, command)),
            pass_fds=passed,
            **kwargs,
        )
    finally:
        os.close(report_write)
        if hold is not None:
            os.close(hold)
    return child, os.fdopen(report_read, encoding="ascii")


def launched_pid(report):
    """The started program's pid, from the launcher's first line; None if it failed."""
    words = report.readline().split()
    return int(words[1]) if len(words) == 2 and words[0] == "pid" else None


def launch_report(report):
    """The launcher's last lines, once the program has ended: its write calls and
    bytes (or None), peak resident memory in KiB, CPU time in user space and in the
    kernel in µs and context switches (each a pair, or None), and exit status."""
    values = {}
    for line in report.read().splitlines():
        name, *numbers = line.split()
        values[name] = [int(number) for number in numbers]
    report.close()
    # The launcher's own words for what it reports.
    return {
        "io": tuple(values["io"]) if "io" in values else None,
        "peak_rss_kib": values.get("peak_rss_kib", [None])[0],
        "cpu_us": tuple(values["cpu_us"]) if "cpu_us" in values else None,
        "switches": tuple(values["switches"]) if "switches" in values else None,
        "status": values.get("status", [None])[0],
    }


def peak_rss_of(command):
    """A program's own peak resident memory in KiB, measured as idbench's is."""
    child, report = launch(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    launched_pid(report)
    child.wait()
    return launch_report(report)["peak_rss_kib"]


class Children:
    """The launched programs still running: each launcher and the pid of what it
    started, so that both are ended on an interrupt or an error."""

    def __init__(self):
        self.running = []

    def watch(self, child, pid=None):
        self.running = [(child, pid)]
        return child

    def ended(self):
        self.running = []

    def stop_all(self):
        """Ends what is still running: the program itself as well as its launcher."""
        for child, pid in self.running:
            if pid is not None:
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            if child.returncode is None:
                child.kill()
                child.wait()
        self.running = []
