"""The report's block of durable lines (--durable): each point's µs a line beside the
lines and syncs it made, and why a point has no figure or stopped short; nothing for a
record that measured none. The rows are built as data; harness.shown.blocks prints
them."""

from statistics import median

from harness.basics.text import spread
from harness.recorded.figures.table import BY_KEY, DURABLE, SYNC_METHODS
from harness.shown.blocks import lines, table

HEAD = ["sync", "lines a sync", "µs a line", "lines", "syncs", "note"]


def points_of(record):
    """Each repeat's durable points that were measured (a list per repeat)."""
    return [
        r["durable"]["points"] for r in record["repeats"] if (r.get("durable") or {}).get("points")
    ]


def durable_rows(record):
    """Per point: its method, its lines a sync, its µs a line (median, minimum, maximum),
    the median lines and syncs of a repeat, and the reasons its repeats gave."""
    measured = points_of(record)
    rows = []
    for key in DURABLE:
        method, k = BY_KEY[key].durable
        counts = [points[key] for points in measured]
        reasons = list(dict.fromkeys(c["reason"] for c in counts if c["reason"]))
        rows.append(
            {
                "method": "O_DSYNC" if method == "dsync" else method,
                "lines_per_sync": k,
                "summary": tuple(record[part][key] for part in ("median", "min", "max")),
                "lines": round(median(c["lines"] for c in counts)),
                "syncs": round(median(c["syncs"] for c in counts)),
                "reasons": reasons,
            }
        )
    return rows


def durable_blocks(record):
    """The block as printed, after its line; none where no repeat measured a point."""
    measured = points_of(record)
    if not measured:
        return []
    repeats = len(measured)
    seconds = record["repeats"][0]["durable"]["seconds"]
    rows = [
        [
            row["method"],
            str(row["lines_per_sync"]),
            spread(*row["summary"], "µs", repeats),
            str(row["lines"]),
            str(row["syncs"]),
            "; ".join(row["reasons"]),
        ]
        for row in durable_rows(record)
    ]
    said = (
        f"Durable lines ({SYNC_METHODS['fdatasync'].format(k='K lines')}, or O_DSYNC): "
        f"each point {seconds:g} s a repeat; lines and syncs a repeat's median."
    )
    return [lines(said), table(HEAD, rows, ["l", "r", "r", "r", "r", "l"])]
