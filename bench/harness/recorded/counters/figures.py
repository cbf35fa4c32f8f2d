"""The figures of what the processor and the scheduler counted in each run
(harness.recorded.counters.samples; a repeat's "counters" block): per line of the ID run, the
instructions in user space and in the kernel, the share of CPU time in the kernel and
the time lost waiting for a CPU. Part of the table of figures (harness.recorded.figures.table)."""

from harness.recorded.figures.kinds import CYCLE_WORDS, INSTRUCTION_WORDS, RATIO_WORDS, WAIT_WORDS
from harness.recorded.figures.kinds import Figure, _quotient, _sum, counter


def per_call(run, key):
    return _quotient(counter(run, key), counter(run, "write_calls"))


def _kernel_share(run):
    return _quotient(
        counter(run, "kernel_ms"), _sum(counter(run, "user_ms"), counter(run, "kernel_ms"))
    )


def _count(key, label, run, part, words, description):
    return Figure(key, label, "count", "lower", words, description, per_call(run, part), run=None)


# What the processor and the scheduler counted (harness.recorded.counters.samples), as figures.
COUNTER_FIGURES = (
    _count(
        "id_user_instructions_per_line",
        "ID user instructions per line",
        "id",
        "instructions_user",
        INSTRUCTION_WORDS,
        "idbench's ID run: the instructions in user space (the lookup, the formatting, the "
        "stream) per line",
    ),
    _count(
        "id_kernel_instructions_per_line",
        "ID kernel instructions per line",
        "id",
        "instructions_kernel",
        INSTRUCTION_WORDS,
        "idbench's ID run: the instructions in the kernel (the write itself) per line",
    ),
    _count(
        "id_kernel_cycles_per_line",
        "ID kernel cycles per line",
        "id",
        "cycles_kernel",
        CYCLE_WORDS,
        "idbench's ID run: the processor's cycles in the kernel per line",
    ),
    _count(
        "id_write_limit_kernel_instructions_per_line",
        "ID write limit kernel instructions per line",
        "id_write_limit",
        "instructions_kernel",
        INSTRUCTION_WORDS,
        "the ID write limit: the instructions in the kernel per bare write call",
    ),
    _count(
        "raw_limit_kernel_instructions_per_call",
        "RAW limit kernel instructions per call",
        "raw_limit",
        "instructions_kernel",
        INSTRUCTION_WORDS,
        "the RAW limit: the instructions in the kernel per write call of 32 MiB",
    ),
    Figure(
        "id_kernel_share",
        "ID kernel share",
        "share",
        "lower",
        RATIO_WORDS,
        "idbench's ID run: its CPU time in the kernel over all its CPU time",
        _kernel_share("id"),
    ),
    Figure(
        "id_run_delay_ms",
        "ID waiting for a CPU ms",
        "ms",
        "lower",
        WAIT_WORDS,
        "idbench's ID run: the time it was runnable but waited for a CPU (run-queue delay)",
        counter("id", "run_delay_ms"),
    ),
    Figure(
        "raw_run_delay_ms",
        "RAW waiting for a CPU ms",
        "ms",
        "lower",
        WAIT_WORDS,
        "idbench's RAW run: the time it was runnable but waited for a CPU (run-queue delay)",
        counter("raw", "run_delay_ms"),
    ),
)
# The figures the hardware counters give (the counts per line or per call): none where
# the machine has no counters or this user may not use them.
HARDWARE_FIGURES = tuple(figure.key for figure in COUNTER_FIGURES if figure.unit == "count")
