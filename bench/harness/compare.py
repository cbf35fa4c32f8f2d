"""bench/compare: two bench records (bench/run.sh --json) side by side, as Markdown:
the context lines that differ (and always the date and host), then every figure of A
and B and B ÷ A. Exit status 2, with a message, for a file that is missing, not JSON,
or not such a record."""

import sys

from harness.context import CONTEXT_KEYS, context_value
from harness.record import RecordError, load

# (label, where in the record): medians first, then the totals and the ratios.
ROWS = [
    ("RAW ms", ("median", "raw_ms")),
    ("ID ms", ("median", "id_ms")),
    ("RAW limit ms", ("median", "raw_limit_ms")),
    ("ID write limit ms", ("median", "id_write_limit_ms")),
    ("ID lookup limit ms", ("median", "id_lookup_limit_ms")),
    ("peak RSS KiB", ("median", "peak_rss_kib")),
    ("RAW bytes", ("raw_bytes",)),
    ("ID bytes", ("id_bytes",)),
    ("RAW write calls", ("raw_write_calls",)),
    ("ID write calls", ("id_write_calls",)),
    ("RAW ÷ RAW limit", ("ratios", "raw_vs_raw_limit")),
    ("ID ÷ ID write limit", ("ratios", "id_vs_id_write_limit")),
    ("ID ÷ ID lookup limit", ("ratios", "id_vs_id_lookup_limit")),
    ("ID run ÷ RAW run", ("ratios", "id_run_longer")),
]


def lookup(record, where):
    value = record
    for key in where:
        value = value.get(key) if isinstance(value, dict) else None
    return value


def shown(value):
    if value is None:
        return "n/a"
    if isinstance(value, float) and not value.is_integer():
        return f"{value:.2f}"
    return str(round(value)) if isinstance(value, float) else str(value)


def quotient(a, b):
    if isinstance(a, (int, float)) and isinstance(b, (int, float)) and a:
        return f"{b / a:.2f}"
    return "n/a"


def comparison(name_a, a, name_b, b):
    lines = ["## Context", "", f"| | A: {name_a} | B: {name_b} |", "|---|---|---|"]
    for key in CONTEXT_KEYS + tuple(k for k in a["context"] if k not in CONTEXT_KEYS):
        value_a, value_b = a["context"].get(key), b["context"].get(key)
        if key in ("date", "host") or value_a != value_b:
            text_a = context_value(key, value_a) if value_a is not None else "n/a"
            text_b = context_value(key, value_b) if value_b is not None else "n/a"
            lines.append(f"| {key} | {text_a} | {text_b} |")
    lines += ["", "## Figures", "", "Times are medians of each record's repeats.", "",
              "| figure | A | B | B ÷ A |", "|---|---:|---:|---:|"]
    for label, where in ROWS:
        value_a, value_b = lookup(a, where), lookup(b, where)
        lines.append(f"| {label} | {shown(value_a)} | {shown(value_b)} "
                     f"| {quotient(value_a, value_b)} |")
    return lines


def main(argv):
    if len(argv) != 2:
        print("usage: bench/compare A.json B.json", file=sys.stderr)
        return 2
    try:
        a, b = load(argv[0]), load(argv[1])
    except RecordError as error:
        print(f"bench/compare: {error}", file=sys.stderr)
        return 2
    print("\n".join(comparison(argv[0], a, argv[1], b)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
