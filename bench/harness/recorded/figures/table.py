"""The one table of figures: for each its key, label, unit, which direction is better,
and how it is computed from one repeat. The record, the report, the comparison, the
chart and the checks all take their figures from here.

A figure is either measured (a repeat holds its value) or derived from the measured
ones of the same repeat. A ratio is always the median of the per-repeat ratios: each
repeat runs idbench and its limits side by side, minutes apart, so each repeat's
quotient compares two runs made under the same conditions.

Adding a figure: an entry here, its producer (in harness.measuring.repeats for a measured
figure; the `of` function for a derived one), the record schema made anew from the tables
(`bench/report --schema`), and a test."""

from harness.recorded.figures.kinds import (  # noqa: F401 (Figure and the words: this table's)
    CYCLE_WORDS,
    INSTRUCTION_WORDS,
    MEMORY_WORDS,
    RATIO_WORDS,
    TIME_WORDS,
    WAIT_WORDS,
    Figure,
    _quotient,
    _sum,
)
from harness.recorded.counters.figures import COUNTER_FIGURES
from harness.basics.stats import median_min_max


_RAW_UNTIL_ON_DISK = _sum("raw_ms", "raw_sync_ms")
_RAW_LIMIT_UNTIL_ON_DISK = _sum("raw_limit_ms", "raw_limit_sync_ms")


def _time(key, label, description, **shown):
    return Figure(key, label, "ms", "lower", TIME_WORDS, description, **shown)


# What each sync method of a durable line is, in words.
SYNC_METHODS = {
    "fdatasync": "fdatasync after every {k}",
    "fsync": "fsync after every {k}",
    "dsync": "the file opened O_DSYNC, each write waiting for its line",
}
# Each durable point: its sync method and how many lines one sync carries.
DURABLE_POINTS = tuple(
    (method, k) for method in ("fdatasync", "fsync") for k in (1, 10, 100, 1000, 10000)
) + (("dsync", 1),)


def _lines(k):
    return "line" if k == 1 else f"{k} lines"


def _durable(method, k):
    how = SYNC_METHODS[method].format(k=_lines(k))
    label = "durable O_DSYNC µs" if method == "dsync" else f"durable {method}/{k} µs"
    return Figure(
        f"durable_{method}_{k}_us",
        label,
        "µs",
        "lower",
        TIME_WORDS,
        f"with --durable: an ID line made durable, one bare write call a line and {how}, "
        "each point run for a fixed time on the disk sink",
        durable=(method, k),
    )


def _ratio(key, label, of, description):
    return Figure(key, label, "ratio", "lower", RATIO_WORDS, description, of)


FIGURES = (
    _time(
        "raw_ms",
        "RAW ms",
        "idbench's RAW run: 100 passes, the final flush and the close",
        run="raw",
        rate="raw_mb_per_s",
        short="idbench",
    ),
    _time(
        "id_ms",
        "ID ms",
        "idbench's ID run: 100 passes of flushed lines, the final flush and the close",
        run="id",
        rate="id_ns_per_line",
        short="idbench",
        step="+ the stream",
    ),
    _time(
        "raw_limit_ms",
        "RAW limit ms",
        "the RAW limit: the same bytes through a 32 MiB buffer and bare write calls",
        run="raw",
        rate="raw_limit_mb_per_s",
        short="RAW limit",
    ),
    _time(
        "id_write_limit_ms",
        "ID write limit ms",
        "the ID write limit: the prepared ID lines, one bare write call each",
        run="id",
        rate="id_write_limit_ns_per_line",
        short="ID write limit",
        step="bare write call",
    ),
    _time(
        "id_lookup_limit_ms",
        "ID lookup limit ms",
        "the ID lookup limit: per line the dictionary lookup, std::to_chars and one bare "
        "write call",
        run="id",
        rate="id_lookup_limit_ns_per_line",
        short="ID lookup limit",
        step="+ lookup and formatting",
    ),
    _time(
        "raw_sync_ms",
        "RAW sync ms",
        "with --sync: the fsync of test-raw.dat at idbench's pause, until its data is on "
        "the disk",
    ),
    _time(
        "id_sync_ms",
        "ID sync ms",
        "with --sync: the fsync of test-id.dat once idbench has ended",
    ),
    _time(
        "raw_limit_sync_ms",
        "RAW limit sync ms",
        "with --sync: the fsync of the RAW limit's file after it",
    ),
    Figure(
        "peak_rss_kib",
        "peak memory MiB",
        "KiB",
        "lower",
        MEMORY_WORDS,
        "idbench's own peak resident memory, from wait4 in a small launcher that started "
        "it, so none of the harness's memory is counted",
    ),
    Figure(
        "raw_until_on_disk_ms",
        "RAW until on disk ms",
        "ms",
        "lower",
        TIME_WORDS,
        "with --sync: the RAW run and the fsync of its file",
        _RAW_UNTIL_ON_DISK,
        run="raw",
        short="idbench,\\nuntil on disk",
    ),
    Figure(
        "raw_limit_until_on_disk_ms",
        "RAW limit until on disk ms",
        "ms",
        "lower",
        TIME_WORDS,
        "with --sync: the RAW limit and the fsync of its file",
        _RAW_LIMIT_UNTIL_ON_DISK,
        run="raw",
        short="RAW limit,\\nuntil on disk",
    ),
    _ratio(
        "raw_vs_raw_limit",
        "RAW ÷ RAW limit",
        _quotient("raw_ms", "raw_limit_ms"),
        "raw_ms ÷ raw_limit_ms of the same repeat: what idbench's RAW run costs over the "
        "machine's own limit",
    ),
    _ratio(
        "id_vs_id_write_limit",
        "ID ÷ ID write limit",
        _quotient("id_ms", "id_write_limit_ms"),
        "id_ms ÷ id_write_limit_ms of the same repeat",
    ),
    _ratio(
        "id_vs_id_lookup_limit",
        "ID ÷ ID lookup limit",
        _quotient("id_ms", "id_lookup_limit_ms"),
        "id_ms ÷ id_lookup_limit_ms of the same repeat",
    ),
    _ratio(
        "id_run_longer",
        "ID run ÷ RAW run",
        _quotient("id_ms", "raw_ms"),
        "id_ms ÷ raw_ms of the same repeat: how much longer the ID run takes",
    ),
    _ratio(
        "raw_until_on_disk_vs_limit",
        "RAW until on disk ÷ RAW limit until on disk",
        _quotient(_RAW_UNTIL_ON_DISK, _RAW_LIMIT_UNTIL_ON_DISK),
        "with --sync: raw_until_on_disk_ms ÷ raw_limit_until_on_disk_ms of the same repeat",
    ),
)
FIGURES += tuple(_durable(method, k) for method, k in DURABLE_POINTS)
FIGURES += COUNTER_FIGURES
BY_KEY = {figure.key: figure for figure in FIGURES}
MEASURED = tuple(figure.key for figure in FIGURES if figure.measured)
SYNCED = ("raw_sync_ms", "id_sync_ms", "raw_limit_sync_ms")
# What only --sync measures, measured or derived.
NEEDS_SYNC = SYNCED + (
    "raw_until_on_disk_ms",
    "raw_limit_until_on_disk_ms",
    "raw_until_on_disk_vs_limit",
)
# What only --durable measures, in the order write_limits durable prints its points.
DURABLE = tuple(figure.key for figure in FIGURES if figure.durable)


def summarize(repeats):
    """The median, minimum and maximum of every figure over the repeats (None where
    it was not measured); a ratio's are those of its per-repeat values."""
    summary = {"median": {}, "min": {}, "max": {}}
    for figure in FIGURES:
        values = figure.values(repeats)
        low_high = median_min_max(values)
        for part, value in zip(("median", "min", "max"), low_high):
            if value is not None and figure.unit == "ratio":
                value = round(value, 4)
            summary[part][figure.key] = value
    return summary


def mb_per_s(size_bytes, ms):
    """A rate in MB/s (10^6 bytes a second), whole; None for no time."""
    return round(size_bytes / 1e6 / (ms / 1e3)) if ms else None


def ns_per_line(ms, lines):
    """The nanoseconds per line, whole; None when unmeasured."""
    return round(ms * 1e6 / lines) if ms is not None and lines else None


RATE_UNITS = {"raw": "MB/s", "id": "ns per line"}


def rate(key, ms, raw_bytes, id_lines):
    """A time figure's `ms` as a rate: MB/s of test-raw.dat for a RAW run's, ns per
    line for an ID run's; None when unmeasured. The record, the report and the charts
    all take their rates from here."""
    if BY_KEY[key].run == "raw":
        return mb_per_s(raw_bytes, ms)
    return ns_per_line(ms, id_lines)


def rates_of(median, raw_bytes, id_lines):
    """The record's rates: each median time that has a rate key, the RAW runs first."""
    timed = sorted((f for f in FIGURES if f.rate), key=lambda f: f.run != "raw")
    return {f.rate: rate(f.key, median[f.key], raw_bytes, id_lines) for f in timed}
