"""Where a duet's runs ran, read from its setups' batch blocks: the CPU of each run of
a repeat, each CPU's waiting for a CPU against its runs' wall time over the batch, and
how often each setup had each CPU. Each setup's repeats are read by their index and
their programs' CPUs alone, however its rounds and pairs are laid out."""

from harness.recorded.figures.kinds import counter
from harness.recorded.programs import BY_NAME as PROGRAM_BY_NAME
from harness.recorded.programs import RUN_TIME


def run_cpus(entry):
    """The CPU each counted run of a repeat was pinned to, from its batch entry's
    programs (a run of a program it did not run is absent)."""
    return {
        run: ran["cpu"]
        for ran in entry.get("programs") or ()
        if ran.get("cpu") is not None
        for run in PROGRAM_BY_NAME[ran["program"]].counted_runs
    }


def cpu_waits(blocks, results):
    """For each CPU (in order), the run-queue delay and the wall time, in ms, summed over
    every setup's runs pinned to it whose counters and wall time the record holds."""
    totals = {}
    for block, result in zip(blocks, results):
        for entry, repeat in zip(block["repeats"], result["repeats"]):
            for run, cpu in run_cpus(entry).items():
                wait_ms, wall_ms = counter(run, "run_delay_ms")(repeat), repeat.get(RUN_TIME[run])
                if wait_ms is not None and wall_ms:
                    waited, took = totals.get(cpu, (0, 0))
                    totals[cpu] = (waited + wait_ms, took + wall_ms)
    return dict(sorted(totals.items()))


def rounds_on_cpus(block):
    """How many of a setup's repeats ran on each CPU (in order), a repeat counted once
    on each CPU its programs had."""
    counts = {}
    for entry in block["repeats"]:
        for cpu in {ran["cpu"] for ran in entry.get("programs") or () if "cpu" in ran}:
            counts[cpu] = counts.get(cpu, 0) + 1
    return dict(sorted(counts.items()))
