"""idbench's runs counted from outside: idbench may not change, but it announces the
boundaries of its runs itself on its console, each flushed: the last of the strings it
prints (its RAW run starts), the RAW line (it ends), the prompt (the ID run starts once
answered) and the ID line (it ends). Its console is read from a pipe and its counters
(harness.recorded.counters.samples) sampled the moment each boundary arrives.

Each sample comes a little after the boundary: the sampling delay, bounded from the
harness's side (from the boundary's arrival, or from the previous read when the pipe
already held it, to the sample's end, with the time the harness waited for a CPU once
woken), in ms and in the instructions idbench can run in that time at its run's rate.

Also what write_limits prints of its counters, and the launcher's figures of a whole
process, in the record's shape."""

import os
import re
import select
import time

from harness.recorded.counters.samples import RUN_KEYS, instructions, refusal, run_counters, sample

# idbench's console lines that end its runs.
RAW_LINE = re.compile(rb"RAW:-?[0-9]+ms\n")
ID_LINE = re.compile(rb"ID :-?[0-9]+ms\n")
# Each run of idbench by its boundaries.
RUNS = {"raw": ("raw_start", "raw_end"), "id": ("id_start", "id_end")}


def own_run_delay_ms():
    """This thread's time runnable but waiting for a CPU so far, in ms (0 unreadable)."""
    try:
        with open("/proc/thread-self/schedstat", encoding="ascii") as schedstat:
            return int(schedstat.read().split()[1]) / 1e6
    except (OSError, IndexError, ValueError):
        return 0.0


class Boundaries:
    """Reads idbench's console from pipe into out, sampling its counters (pid,
    hardware: a HardwareCounters or None) at each boundary."""

    def __init__(self, pipe, out, pid, hardware, strings_before_raw):
        self.pipe, self.out, self.pid, self.hardware = pipe, out, pid, hardware
        self.strings_before_raw = strings_before_raw
        self.text = b""
        self.lines = 0
        self.samples = {}  # boundary: its sample
        self.delays = {}  # boundary: its sampling delay in ms
        self.last_read_ns = time.perf_counter_ns()

    def _read(self):
        """The next chunk (b"" at the end), and the moment from which a boundary in it
        may have waited: its arrival if the read waited for it, else the previous read."""
        waiting = not select.select([self.pipe], [], [], 0)[0]
        delay_before = own_run_delay_ms()
        chunk = os.read(self.pipe, 1 << 16)
        now = time.perf_counter_ns()
        woken_late_ns = (own_run_delay_ms() - delay_before) * 1e6 if waiting else 0
        since = now - woken_late_ns if waiting else self.last_read_ns
        self.last_read_ns = now
        self.out.write(chunk)
        self.text = (self.text + chunk)[-4096:]
        self.lines += chunk.count(b"\n")
        return chunk, since

    def _sample(self, boundary, since_ns):
        if boundary not in self.samples:
            self.samples[boundary] = sample(self.pid, self.hardware)
            self.delays[boundary] = (self.samples[boundary]["clock_ns"] - since_ns) / 1e6

    def sample_at(self, boundary):
        """A boundary the harness makes itself (the pause answered): idbench waits, so
        its sample has no delay."""
        self._sample(boundary, time.perf_counter_ns())
        self.delays[boundary] = 0.0

    def _crossed(self, since):
        if self.lines >= self.strings_before_raw:
            self._sample("raw_start", since)
        if RAW_LINE.search(self.text):
            self._sample("raw_end", since)
        if ID_LINE.search(self.text):
            self._sample("id_end", since)

    def read_until_pause(self, prompt=b"Press any key to continue..."):
        """Reads until the prompt, or the end of idbench's output."""
        while True:
            chunk, since = self._read()
            self._crossed(since)
            if not chunk or self.text.endswith(prompt):
                return

    def read_to_end(self):
        while True:
            chunk, since = self._read()
            self._crossed(since)
            if not chunk:
                os.close(self.pipe)
                if self.hardware:
                    self.hardware.close()
                return

    def hardware_absent(self):
        return self.hardware.absent if self.hardware else "idbench was not started"

    def run_counters(self, write_calls, own_ms):
        """Each run's counters, with its write calls (write_calls: by run) and its
        sampling error (see run_error). A run whose boundaries were not both seen has
        none."""
        runs = {}
        for run, (start, end) in RUNS.items():
            before, after = self.samples.get(start), self.samples.get(end)
            counters = run_counters(before, after) if before and after else dict.fromkeys(RUN_KEYS)
            error_ms = self.run_error(start, end, own_ms.get(run)) if before and after else None
            counted = before and after and instructions(after)
            rate = (
                (instructions(after) - instructions(before)) / counters["cpu_ms"]
                if (counted and counters["cpu_ms"])
                else None
            )
            counters["sampling_error_ms"] = round(error_ms, 3) if error_ms is not None else None
            counters["sampling_error_instructions"] = (
                round(error_ms * rate) if rate is not None else None
            )
            counters["write_calls"] = write_calls.get(run)
            runs[run] = counters
        return runs

    def run_error(self, start, end, own_ms):
        """How far the samples' window can be off the run's own timed one, in ms: the
        delays of its two samples, or, when larger, how far the window's length differs
        from the run's own time (whole ms, so 1 ms more): idbench's last string comes a
        little before its RAW run starts, as it draws the index sequence in between; and
        the time each sample took to read, somewhere within which it counted."""
        delays = self.delays[start] + self.delays[end]
        reading = (self.samples[start]["took_ns"] + self.samples[end]["took_ns"]) / 1e6
        if own_ms is None:
            return delays + reading
        window_ms = (self.samples[end]["clock_ns"] - self.samples[start]["clock_ns"]) / 1e6
        return max(delays, abs(window_ms - own_ms) + 1) + reading


def limit_counters(output):
    """A limit's counters from write_limits' output: its "counters" line, counted in
    the program around its timed loop, and its sampling error (limit_sampling_error);
    and why its hardware counters are absent (None when counted), in a user's words
    where perf_event_open refused them."""
    line = next((line for line in output.splitlines() if line.startswith("counters")), "")
    line, _, absent = line.partition(" hardware_absent=")
    values = dict(re.findall(r"([a-z_]+)=(-?[0-9]+)", line))
    counters = dict.fromkeys(RUN_KEYS + ("sampling_error_ms", "sampling_error_instructions"))
    if "user_us" in values:
        counters["user_ms"] = int(values["user_us"]) / 1e3
        counters["kernel_ms"] = int(values["kernel_us"]) / 1e3
        counters["cpu_ms"] = (int(values["user_us"]) + int(values["kernel_us"])) / 1e3
    if "run_delay_ns" in values:
        counters["run_delay_ms"] = int(values["run_delay_ns"]) / 1e6
    for key in RUN_KEYS:
        if key in values:
            counters[key] = int(values[key])
    elapsed = re.search(r" ns=([0-9]+)", output)
    if "window_ns" in values and elapsed:
        limit_sampling_error(counters, int(elapsed.group(1)), int(values["window_ns"]))
    if not line:
        absent = "write_limits printed no counters"
    elif "hardware_errno" in values:
        absent = refusal(int(values["hardware_errno"]))
    return counters, (absent.strip() or None)


def limit_sampling_error(counters, elapsed_ns, window_ns):
    """A limit's sampling error: how much longer the counted stretch is than its timed
    loop (the counting's own calls), in ms and in instructions at the loop's rate."""
    error_ms = max(window_ns - elapsed_ns, 0) / 1e6
    counters["sampling_error_ms"] = round(error_ms, 6)
    if counters["instructions_user"] is not None and counters["cpu_ms"]:
        counted = counters["instructions_user"] + counters["instructions_kernel"]
        counters["sampling_error_instructions"] = round(error_ms * counted / counters["cpu_ms"])


def process_counters(ended):
    """A whole process's CPU time and context switches, from the launcher's wait4."""
    if ended["cpu_us"] is None or ended["switches"] is None:
        return None
    user_us, kernel_us = ended["cpu_us"]
    return {
        "user_ms": user_us / 1e3,
        "kernel_ms": kernel_us / 1e3,
        "voluntary_switches": ended["switches"][0],
        "involuntary_switches": ended["switches"][1],
    }
