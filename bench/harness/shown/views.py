"""Which figures each view shows, by key alone: the report's rows, the memory line and
the headline, and the charts' panels. Labels, units and rates come from the figure
table (harness.recorded.figures.table); a row or a panel that needs --sync is shown only where a
record measured it."""

from dataclasses import dataclass

from harness.recorded.figures.table import BY_KEY, NEEDS_SYNC


@dataclass(frozen=True)
class Row:
    """A row of the report's table: idbench's figure beside its limit's, and the
    per-repeat ratio of the two."""

    name: str
    idbench: str
    limit: str
    ratio: str

    @property
    def run(self):
        """Which file the row's runs write: "raw" or "id"."""
        return BY_KEY[self.idbench].run

    @property
    def needs_sync(self):
        return self.idbench in NEEDS_SYNC


REPORT_ROWS = (
    Row("RAW vs RAW limit", "raw_ms", "raw_limit_ms", "raw_vs_raw_limit"),
    Row("ID vs ID write limit", "id_ms", "id_write_limit_ms", "id_vs_id_write_limit"),
    Row("ID vs ID lookup limit", "id_ms", "id_lookup_limit_ms", "id_vs_id_lookup_limit"),
    Row(
        "RAW, until on disk, vs RAW limit, until on disk",
        "raw_until_on_disk_ms",
        "raw_limit_until_on_disk_ms",
        "raw_until_on_disk_vs_limit",
    ),
)
# The report's memory line and the headline's ratio of the ID run to the RAW run.
MEMORY = "peak_rss_kib"
HEADLINE_RATIO = "id_run_longer"
# The report's block of what the processor counted, in its order, and its headline's
# parts: per ID line the kernel's instructions and idbench's own, and the kernel's share.
COUNTER_ROWS = (
    "id_user_instructions_per_line",
    "id_kernel_instructions_per_line",
    "id_kernel_cycles_per_line",
    "id_write_limit_kernel_instructions_per_line",
    "raw_limit_kernel_instructions_per_call",
    "id_kernel_share",
    "id_run_delay_ms",
    "raw_run_delay_ms",
)
COUNTER_HEADLINE = (
    "id_kernel_instructions_per_line",
    "id_user_instructions_per_line",
    "id_kernel_share",
)
# The RAW panel's bars, left to right.
RAW_BARS = ("raw_limit_ms", "raw_ms", "raw_limit_until_on_disk_ms", "raw_until_on_disk_ms")
# The ID panel's figures from the machine's floor up: each adds its step to the one before.
ID_STEPS = ("id_write_limit_ms", "id_lookup_limit_ms", "id_ms")
# The figure a comparison's answer names first, and its name there.
ANSWER_LEAD = ("id_ms", "ID run")
# The comparison chart's panels: each a title and its time figures, left to right.
COMPARISON_PANELS = (("RAW run", RAW_BARS), ("ID run", ID_STEPS))


def named_bars(keys):
    """Each figure's key and its name below its bar in a chart."""
    return tuple((key, BY_KEY[key].short) for key in keys)


assert all(
    key in BY_KEY
    for key in (
        MEMORY,
        HEADLINE_RATIO,
        ANSWER_LEAD[0],
        *RAW_BARS,
        *ID_STEPS,
        *COUNTER_ROWS,
        *COUNTER_HEADLINE,
    )
    + tuple(key for row in REPORT_ROWS for key in (row.idbench, row.limit, row.ratio))
), "a view's figure is not in the table"
