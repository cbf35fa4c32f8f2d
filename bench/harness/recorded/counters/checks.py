"""The counters of a repeat (harness.recorded.counters.samples) against what measures the same thing
another way; each check gives the disagreements it finds, in words.

- A run's CPU time against its program's whole process (wait4): the runs can take no
  more than the process (a tick more where a run may count one from before it, below),
  and the process spends only a little outside them (building the data, exiting).
- A run's wall time against its time on a CPU and waiting for one: it cannot be
  shorter than both together, less the sampling error (and 1 ms, as idbench's and the
  limits' times are whole ms). The scheduler has another process's figures as of its
  last tick or switch: its CPU time up to a tick behind, a wait only once it ends. So a
  run first sampled while its program runs (SAMPLED_RUNNING) may count up to a tick of
  CPU time from before it began, or a wait in progress then whole: its CPU time alone is
  held to the wall, a tick more.
- The kernel instructions per line of every ID run against the ID write limit's: the
  same write calls of the same lines; and the RAW limit's per call: a write of a
  32 MiB buffer costs the kernel at least what a write of one line does.

And the hardware counts against what the machine offers (counted_as_the_machine_allows)."""

from harness.recorded.counters.figures import HARDWARE_FIGURES, per_call
from harness.recorded.programs import BY_NAME, RUN_LABEL, RUN_TIME, SAMPLED_RUNNING

# The share of a process's CPU time it may spend outside its counted runs: the most
# measured here is 1.4 % (the RAW limit, which builds the data in 19 ms of 1.4 s).
OUTSIDE_RUNS_SHARE = 0.05
# Rounding: whole ms of the runs' own times; clock ticks and µs of CPU time.
TIME_SLACK_MS = 1
CPU_SLACK_MS = 2
# The scheduler's tick at its slowest (a kernel built with HZ=100); 4 ms measured here.
TICK_MS = 10
# Same lines, same calls: the ID runs' kernel instructions per line measured here agree
# within 0.2 %.
SAME_WRITES_SHARE = 0.02
ID_WRITES = ("id", "id_lookup_limit")


def _runs(repeat):
    counters = repeat.get("counters") or {}
    return counters.get("runs") or {}, counters.get("processes") or {}


def cpu_against_process(number, repeat):
    runs, processes = _runs(repeat)
    found = []
    for name, process in processes.items():
        counted = [runs.get(run, {}).get("cpu_ms") for run in BY_NAME[name].counted_runs]
        if process is None or None in counted:
            continue
        whole = process["user_ms"] + process["kernel_ms"]
        inside = sum(counted)
        # A run first sampled while it runs may count a tick from before it (below).
        lag = TICK_MS if set(BY_NAME[name].counted_runs) & set(SAMPLED_RUNNING) else 0
        if inside > whole + CPU_SLACK_MS + lag or inside < whole * (1 - OUTSIDE_RUNS_SHARE):
            found.append(
                f"repeat {number}: {BY_NAME[name].label}'s runs took {inside:.1f} ms of CPU "
                f"time, its whole process {whole:.1f} ms (by wait4): the runs' counters are "
                "unsound"
            )
    return found


def wall_against_cpu(number, repeat):
    runs, _ = _runs(repeat)
    found = []
    for run, time_key in RUN_TIME.items():
        counters, wall = runs.get(run) or {}, repeat.get(time_key)
        parts = [counters.get(key) for key in ("cpu_ms", "run_delay_ms", "sampling_error_ms")]
        if wall is None or None in parts:
            continue
        cpu, delay, error = parts
        if run in SAMPLED_RUNNING:
            if wall + TIME_SLACK_MS + TICK_MS < cpu - error:
                found.append(
                    f"repeat {number}: {RUN_LABEL[run]} took {wall} ms, less than its "
                    f"{cpu:.1f} ms on a CPU (less a sampling error of {error:.1f} ms and a "
                    f"scheduler's tick of {TICK_MS} ms)"
                )
        elif wall + TIME_SLACK_MS < cpu + delay - error:
            found.append(
                f"repeat {number}: {RUN_LABEL[run]} took {wall} ms, less than its "
                f"{cpu:.1f} ms on a CPU and {delay:.1f} ms waiting for one (less a sampling "
                f"error of {error:.1f} ms)"
            )
    return found


def kernel_per_write(number, repeat):
    floor = per_call("id_write_limit", "instructions_kernel")(repeat)
    if floor is None:
        return []
    found = []
    for run in ID_WRITES:
        per_line = per_call(run, "instructions_kernel")(repeat)
        if per_line is not None and abs(per_line - floor) > SAME_WRITES_SHARE * floor:
            found.append(
                f"repeat {number}: {RUN_LABEL[run]} ran {per_line:.0f} kernel instructions "
                f"per line, the ID write limit {floor:.0f}: the same write calls should cost "
                "the same"
            )
    raw = per_call("raw_limit", "instructions_kernel")(repeat)
    if raw is not None and raw < floor * (1 - SAME_WRITES_SHARE):
        found.append(
            f"repeat {number}: the RAW limit ran {raw:.0f} kernel instructions per write call, "
            f"fewer than the {floor:.0f} of the ID write limit's one-line writes"
        )
    return found


CHECKS = (cpu_against_process, wall_against_cpu, kernel_per_write)


def counter_disagreements(record):
    """Every disagreement of every repeat's counters with another measurement."""
    return [
        found
        for number, repeat in enumerate(record["repeats"], 1)
        for check in CHECKS
        for found in check(number, repeat)
    ]


def counted_as_the_machine_allows(record, absent_here):
    """What is wrong with the record's hardware counts on the machine it was made on:
    absent_here is why this user may not count them there
    (harness.recorded.counters.samples.absent_here), None when they may. Where they may,
    every repeat counted them and every hardware figure has its values; where not, every
    repeat says that same reason and the figures are null."""
    said = [(repeat.get("counters") or {}).get("hardware_absent") for repeat in record["repeats"]]
    here = f"here {absent_here}" if absent_here else "this machine counts them"
    found = [
        f"repeat {number}: the hardware counters are "
        + (f"absent ({reason})" if reason else "counted")
        + f", but {here}"
        for number, reason in enumerate(said, 1)
        if reason != absent_here
    ]
    for part in ("median", "min", "max"):
        for key in HARDWARE_FIGURES:
            value = record[part][key]
            if absent_here is None and not (isinstance(value, (int, float)) and value > 0):
                found.append(f"{part} {key} is {value}, though this machine counts them")
            elif absent_here is not None and value is not None:
                found.append(f"{part} {key} is {value}, though here {absent_here}")
    return found
