"""bench/compare: bench records (bench/run.sh --json) side by side, the first the
baseline, with a verdict for each figure that says whether a difference is real."""

import argparse
import sys

from scipy import stats as scipy_stats

from harness.caveats import FEW_REPEATS
from harness.context import CONTEXT_KEYS, CONTEXT_KEYS_V1, context_value
from harness.record import RecordError, load
from harness.stats import median_min_max

ALPHA = 0.05

# (label, how to read one repeat's value, the words for higher and for lower).
SLOWER, MORE_MEMORY = ("slower", "faster"), ("more memory", "less memory")
HIGHER = ("higher", "lower")


def _figure(name):
    return lambda repeat: repeat.get(name)


def _quotient(top, bottom):
    def value(repeat):
        a, b = repeat.get(top), repeat.get(bottom)
        return a / b if a is not None and b else None

    return value


ROWS = [
    ("RAW ms", _figure("raw_ms"), SLOWER),
    ("ID ms", _figure("id_ms"), SLOWER),
    ("RAW limit ms", _figure("raw_limit_ms"), SLOWER),
    ("ID write limit ms", _figure("id_write_limit_ms"), SLOWER),
    ("ID lookup limit ms", _figure("id_lookup_limit_ms"), SLOWER),
    ("RAW sync ms", _figure("raw_sync_ms"), SLOWER),
    ("ID sync ms", _figure("id_sync_ms"), SLOWER),
    ("RAW limit sync ms", _figure("raw_limit_sync_ms"), SLOWER),
    ("peak RSS KiB", _figure("peak_rss_kib"), MORE_MEMORY),
    ("RAW ÷ RAW limit", _quotient("raw_ms", "raw_limit_ms"), HIGHER),
    ("ID ÷ ID write limit", _quotient("id_ms", "id_write_limit_ms"), HIGHER),
    ("ID ÷ ID lookup limit", _quotient("id_ms", "id_lookup_limit_ms"), HIGHER),
    ("ID run ÷ RAW run", _quotient("id_ms", "raw_ms"), HIGHER),
]
COUNTS = [("RAW write calls", "raw_write_calls"), ("ID write calls", "id_write_calls")]

# Conditions under which two records' figures are hard to compare.
CONDITIONS = [
    ("sink", lambda r: r["context"].get("sink")),
    ("build type", lambda r: r["context"].get("build_type")),
    ("file system type", lambda r: (r["context"].get("filesystem") or {}).get("type")),
    ("virtualization", lambda r: r["context"].get("virtualization")),
    ("CPU governor", lambda r: r["context"].get("cpu_governor")),
    ("--sync", lambda r: r["context"].get("sync")),
]

DESCRIPTION = f"""\
Sets bench records (bench/run.sh --json) side by side as Markdown. The first record
is the baseline; every other is compared with it.

For each figure it shows every record's median and minimum–maximum over its repeats,
its ratio to the baseline's median, and a verdict from a two-sided Mann–Whitney U
test over the two records' repeats (scipy.stats.mannwhitneyu):
  faster / slower     a time (ms): lower is faster, p < {ALPHA}
  less / more memory  idbench's peak resident memory, p < {ALPHA}
  lower / higher      a ratio (÷): for "÷ limit", higher means idbench adds more to the
                      machine's own limit; for "ID run ÷ RAW run", that the ID run
                      takes longer against the RAW run, p < {ALPHA}
  no clear difference p >= {ALPHA}: the repeats cannot tell the two apart
  too few repeats     either record has fewer than {FEW_REPEATS} repeats: no verdict is possible
Above the table, the context lines that differ (always the date and host), and as
warnings the conditions that make figures hard to compare: a different sink, build
type, file system type, virtualization, CPU governor or --sync.

Records of earlier versions are read; what they lack shows as n/a. Exit status: 0
done; 2 a file that is missing, not JSON, not a bench record, of a newer version, or
of another benchmark (other raw_bytes or id_bytes)."""


def _values(record, read):
    return [v for v in (read(repeat) for repeat in record["repeats"]) if v is not None]


def _number(value, ratio=False):
    if value is None:
        return "n/a"
    if ratio:
        return f"{value:.2f}"
    if abs(value) < 100 and not float(value).is_integer():
        return f"{value:.2f}"
    return str(round(value))


def _cell(values, ratio):
    """A record's median (minimum–maximum) as text, and the median."""
    if not values:
        return "n/a", None
    median, low, high = median_min_max(values)
    text = _number(median, ratio)
    if len(values) > 1:
        text += f" ({_number(low, ratio)}–{_number(high, ratio)})"
    return text, median


def verdict(baseline, other, words):
    """The verdict on `other`'s repeats against the baseline's."""
    if not baseline or not other:
        return "n/a"
    if len(baseline) < FEW_REPEATS or len(other) < FEW_REPEATS:
        return "too few repeats"
    result = scipy_stats.mannwhitneyu(other, baseline, alternative="two-sided")
    if result.pvalue >= ALPHA:
        return f"no clear difference (p = {result.pvalue:.2f})"
    # U counts the pairs in which `other` is the larger: more than half, higher.
    higher = result.statistic > len(other) * len(baseline) / 2
    return f"{words[0] if higher else words[1]} (p = {result.pvalue:.3f})"


def conditions_that_differ(names, records):
    lines = []
    for label, read in CONDITIONS:
        values = [read(record) for record in records]
        if any(value != values[0] for value in values):
            shown = ", ".join(f"{'n/a' if v is None else v} in {n}" for n, v in zip(names, values))
            lines.append(
                f"- Warning: the {label} differs ({shown}): the figures measure " "different things"
            )
    return lines


def comparison(names, records):
    letters = [chr(ord("A") + i) for i in range(len(records))]
    heads = [f"{letter}: {name}" for letter, name in zip(letters, names)]
    lines = ["## Context", "", "| | " + " | ".join(heads) + " |", "|---" * (len(records) + 1) + "|"]
    for key in CONTEXT_KEYS + tuple(k for k in CONTEXT_KEYS_V1 if k not in CONTEXT_KEYS):
        values = [record["context"].get(key) for record in records]
        if key in ("date", "host") or any(v != values[0] for v in values):
            lines.append(f"| {key} | " + " | ".join(context_value(key, v) for v in values) + " |")
    warnings = conditions_that_differ(letters, records)
    if warnings:
        lines += ["", "## Warnings", ""] + warnings
    lines += [
        "",
        "## Figures",
        "",
        "Each record: median (minimum–maximum) of its repeats; ratio to A's median; "
        f"verdict of a two-sided Mann–Whitney U test over the repeats (p < {ALPHA}; "
        f"at least {FEW_REPEATS} repeats on each side). See --help.",
        "",
    ]
    head = ["figure", "A"]
    for letter in letters[1:]:
        head += [letter, f"{letter} ÷ A", f"{letter}: verdict"]
    lines += ["| " + " | ".join(head) + " |", "|---|" + "---:|" * (1 + 3 * (len(records) - 1))]
    for label, read, words in ROWS:
        values = [_values(record, read) for record in records]
        if not any(values):
            continue
        cells = [_cell(v, words is HIGHER) for v in values]
        row = [label, cells[0][0]]
        for other, (text, median) in zip(values[1:], cells[1:]):
            base = cells[0][1]
            ratio = f"{median / base:.2f}" if median is not None and base else "n/a"
            row += [text, ratio, verdict(values[0], other, words)]
        lines.append("| " + " | ".join(row) + " |")
    for label, key in COUNTS:
        counts = [record.get(key) for record in records]
        row = [label, _number(counts[0])]
        for count in counts[1:]:
            ratio = f"{count / counts[0]:.2f}" if count is not None and counts[0] else "n/a"
            row += [_number(count), ratio, "—"]
        lines.append("| " + " | ".join(row) + " |")
    return lines


def same_benchmark(names, records):
    """Refuses records of another benchmark: other sizes of the two files."""
    for name, record in zip(names[1:], records[1:]):
        for key in ("raw_bytes", "id_bytes"):
            if record[key] != records[0][key]:
                raise RecordError(
                    f"{name}: measures another benchmark: {key} is "
                    f"{record[key]}, not {records[0][key]} as in {names[0]}"
                )


def main(argv):
    parser = argparse.ArgumentParser(
        prog="bench/compare",
        description=DESCRIPTION,
        usage="bench/compare A.json B.json [C.json ...]",
        formatter_class=argparse.RawDescriptionHelpFormatter,
    )
    parser.add_argument("baseline", metavar="A.json", help="the baseline record")
    parser.add_argument(
        "others", nargs="+", metavar="B.json", help="the records to compare with it"
    )
    args = parser.parse_args(argv)
    names = [args.baseline] + args.others
    try:
        records = [load(name) for name in names]
        same_benchmark(names, records)
    except RecordError as error:
        print(f"bench/compare: {error}", file=sys.stderr)
        return 2
    print("\n".join(comparison(names, records)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
