"""What of the write path's fingerprint differs between the records compared (the
kernel, its settings, the disk's write cache), worked out as rows and shown above the
comparison's table: small writes change cost with them."""

import json

from harness.recorded.write_path import FIELDS, write_path_value
from harness.shown.blocks import Heading, bullets, lines

LEAD = (
    "Small writes are known to change cost with the kernel, its settings (transparent huge "
    "pages, the CPU vulnerability mitigations, the audit rules) and the disk's write cache."
)


def _pairs(records, key):
    """Each record's field as a value with its reason; the kernel is always read."""
    if key == "kernel":
        return [{"value": record["context"].get("kernel"), "reason": None} for record in records]
    return [record["context"][key] for record in records]


def _line(pair, name):
    """One vulnerability's line in a record's mitigations, as a value with its reason."""
    line = pair["value"].get(name, "not listed")
    return {"value": line, "reason": None if line is not None else pair["reason"]}


def _entries(key, label, pairs):
    """The field's entries, each a label, every record's value with its reason, and
    how a value is shown: the mitigations one entry per vulnerability where every
    record lists them, so that the one that differs is named."""
    if key != "cpu_mitigations" or any(pair["value"] is None for pair in pairs):
        return [(label, pairs, lambda pair: write_path_value(key, pair))]
    names = sorted(set().union(*(pair["value"] for pair in pairs)))
    return [
        (f"CPU vulnerability {name}", [_line(pair, name) for pair in pairs], _line_text)
        for name in names
    ]


def _line_text(pair):
    return pair["value"] if pair["value"] is not None else f"n/a ({pair['reason']})"


def fingerprint_rows(records):
    """Every field (a mitigation by name) whose records do not all hold one value, with
    each record's in words: "differs" when two of the values read differ, else
    "unknown" (read in some records only, or not read for different reasons)."""
    rows = []
    fields = [("kernel", "kernel")] + [(field.key, field.label) for field in FIELDS]
    for key, label in fields:
        for name, pairs, shown in _entries(key, label, _pairs(records, key)):
            if all(pair == pairs[0] for pair in pairs):
                continue
            read = {json.dumps(p["value"], sort_keys=True) for p in pairs if p["value"] is not None}
            state = "differs" if len(read) > 1 else "unknown"
            rows.append({"field": name, "state": state, "values": [shown(p) for p in pairs]})
    return rows


def write_path_blocks(letters, records):
    """The fingerprint's block, above the table: the fields that differ and those not
    known in every record; nothing when every record holds the same."""
    rows = fingerprint_rows(records)
    if not rows:
        return []

    def items(state):
        return [
            f"{row['field']}: "
            + ", ".join(f"{v} in {tag}" for v, tag in zip(row["values"], letters))
            for row in rows
            if row["state"] == state
        ]

    blocks = [Heading("Write path"), lines(LEAD)]
    if items("differs"):
        blocks += [lines("These differ between the records:"), bullets(items("differs"))]
    if items("unknown"):
        blocks += [lines("Not known in every record, so not compared:"), bullets(items("unknown"))]
    return blocks
