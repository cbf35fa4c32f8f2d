"""The report of a record: the Markdown table, the memory line, the headline and the
warnings of the measured figures."""

import sys

from harness.caveats import warning_line
from harness.record import RecordError, load, mb_per_s, ratio
from harness.stats import median_min_max

# Known only once measured, so shown after the table; the others come before it.
MEASURED_KINDS = ("spread", "outlier")


def _number(value, digits=0):
    if value is None:
        return "n/a"
    return f"{value:.{digits}f}" if digits else f"{round(value)}"


def _spread_text(median, low, high, repeats):
    text = _number(median)
    if repeats > 1 and low is not None:
        text += f" ({_number(low)}–{_number(high)})"
    return text


def _with_spread(record, figure):
    return _spread_text(
        record["median"][figure],
        record["min"][figure],
        record["max"][figure],
        len(record["repeats"]),
    )


def _calls(record, run):
    calls = record[f"{run}_write_calls"]
    limit = record["limit_write_calls"][run]
    if calls is None:
        return f"n/a (limit {limit})"
    return str(calls) if calls == limit else f"{calls} (limit {limit})"


def table_lines(record):
    """The Markdown table, the memory line and the headline."""
    ratios, rates = record["ratios"], record["rates"]
    repeats = len(record["repeats"])
    if repeats > 1:
        how = f"median of {repeats} interleaved repeats, minimum–maximum in brackets"
    else:
        how = "1 repeat"
    lines = [
        f"Sink: {record['context']['sink']}; {how}; times in ms.",
        "",
        "| run | bytes written | write calls | idbench ms | limit ms | idbench ÷ limit, ratio "
        "| idbench / limit, rates |",
        "|---|---:|---:|---:|---:|---:|---:|",
        f"| RAW vs RAW limit | {record['raw_bytes']} | {_calls(record, 'raw')} "
        f"| {_with_spread(record, 'raw_ms')} | {_with_spread(record, 'raw_limit_ms')} "
        f"| {_number(ratios['raw_vs_raw_limit'], 2)} "
        f"| {_number(rates['raw_mb_per_s'])} / {_number(rates['raw_limit_mb_per_s'])} MB/s |",
        f"| ID vs ID write limit | {record['id_bytes']} | {_calls(record, 'id')} "
        f"| {_with_spread(record, 'id_ms')} | {_with_spread(record, 'id_write_limit_ms')} "
        f"| {_number(ratios['id_vs_id_write_limit'], 2)} "
        f"| {_number(rates['id_ns_per_line'])} / {_number(rates['id_write_limit_ns_per_line'])}"
        " ns per line |",
        f"| ID vs ID lookup limit | {record['id_bytes']} | {_calls(record, 'id')} "
        f"| {_with_spread(record, 'id_ms')} | {_with_spread(record, 'id_lookup_limit_ms')} "
        f"| {_number(ratios['id_vs_id_lookup_limit'], 2)} "
        f"| {_number(rates['id_ns_per_line'])} / {_number(rates['id_lookup_limit_ns_per_line'])}"
        " ns per line |",
    ]
    lines += _until_on_disk(record)
    lines += [""]
    rss = record["median"]["peak_rss_kib"]
    if rss is None:
        lines.append("idbench peak resident memory: not measured")
    else:
        line = f"idbench peak resident memory: {rss / 1024:.1f} MiB"
        if repeats > 1:
            line += (
                f" ({record['min']['peak_rss_kib'] / 1024:.1f}–"
                f"{record['max']['peak_rss_kib'] / 1024:.1f})"
            )
        lines.append(line)
    raw_ms, id_ms = record["median"]["raw_ms"], record["median"]["id_ms"]
    headline = (
        f"Headline: test-id.dat is {record['raw_bytes'] / record['id_bytes']:.1f} times "
        "smaller than test-raw.dat, and its run took "
    )
    if not raw_ms or not id_ms or raw_ms <= 0 or id_ms <= 0:
        headline += "an unmeasurably different time."
    elif id_ms >= raw_ms:
        headline += f"{id_ms / raw_ms:.1f} times longer."
    else:
        headline += f"{raw_ms / id_ms:.1f} times shorter."
    lines.append(headline)
    lines += [
        warning_line(w)
        for w in record["warnings"]
        if isinstance(w, dict) and w["kind"] in MEASURED_KINDS
    ]
    return lines


def _until_on_disk(record):
    """With --sync: RAW and the RAW limit each with the fsync of its file, the time until
    the data is on the disk."""

    def until_on_disk(run, sync):
        return median_min_max(
            [
                repeat[run] + repeat[sync]
                for repeat in record["repeats"]
                if repeat.get(run) is not None and repeat.get(sync) is not None
            ]
        )

    raw = until_on_disk("raw_ms", "raw_sync_ms")
    limit = until_on_disk("raw_limit_ms", "raw_limit_sync_ms")
    if raw[0] is None:
        return []
    repeats, size = len(record["repeats"]), record["raw_bytes"]
    return [
        f"| RAW, until on disk, vs RAW limit, until on disk | {size} "
        f"| {_calls(record, 'raw')} | {_spread_text(*raw, repeats)} "
        f"| {_spread_text(*limit, repeats)} | {_number(ratio(raw[0], limit[0]), 2)} "
        f"| {_number(mb_per_s(size, raw[0]))} / {_number(mb_per_s(size, limit[0]))} MB/s |"
    ]


def main(argv):
    """bench/report RECORD.json: the table of a record, as bench/run.sh printed it."""
    if len(argv) != 1 or argv[0] in ("-h", "--help"):
        print(
            "usage: bench/report RECORD.json\n\nPrints the table of a bench record "
            "(bench/run.sh --json), as bench/run.sh printed it.",
            file=sys.stderr,
        )
        return 0 if argv and argv[0] in ("-h", "--help") else 2
    try:
        record = load(argv[0])
    except RecordError as error:
        print(f"bench/report: {error}", file=sys.stderr)
        return 2
    print("\n".join(table_lines(record)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
