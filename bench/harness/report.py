"""The report of a record: the Markdown table, the memory line and the headline."""


def _number(value, digits=0):
    if value is None:
        return "n/a"
    return f"{value:.{digits}f}" if digits else f"{round(value)}"


def _with_spread(record, figure):
    text = _number(record["median"][figure])
    if len(record["repeats"]) > 1 and record["min"][figure] is not None:
        text += f" ({_number(record['min'][figure])}–{_number(record['max'][figure])})"
    return text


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
    spread = ", minimum–maximum in brackets" if repeats > 1 else ""
    plural = "s" if repeats > 1 else ""
    lines = [
        f"Sink: {record['context']['sink']}; median of {repeats} interleaved repeat{plural}"
        f"{spread}; times in ms.",
        "",
        "| run | bytes written | write calls | idbench ms | limit ms | idbench ÷ limit "
        "| idbench / limit |",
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
        "",
    ]
    rss = record["median"]["peak_rss_kib"]
    if rss is None:
        lines.append("idbench peak resident memory: not measured")
    else:
        line = f"idbench peak resident memory: {rss / 1024:.1f} MiB"
        if repeats > 1:
            line += (f" ({record['min']['peak_rss_kib'] / 1024:.1f}–"
                     f"{record['max']['peak_rss_kib'] / 1024:.1f})")
        lines.append(line)
    raw_ms, id_ms = record["median"]["raw_ms"], record["median"]["id_ms"]
    headline = (f"Headline: test-id.dat is {record['raw_bytes'] / record['id_bytes']:.1f} times "
                "smaller than test-raw.dat, and its run took ")
    if not raw_ms or not id_ms or raw_ms <= 0 or id_ms <= 0:
        headline += "an unmeasurably different time."
    elif id_ms >= raw_ms:
        headline += f"{id_ms / raw_ms:.1f} times longer."
    else:
        headline += f"{raw_ms / id_ms:.1f} times shorter."
    lines.append(headline)
    lines += [f"Warning: {warning}" for warning in record["warnings"]]
    return lines
